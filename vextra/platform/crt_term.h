// The terminal capability database behind the console's mirror and key decoder. Kept
// apart because the database's header defines many short macro names.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vextra {

struct term_key {
    std::string bytes;  // what the terminal sends
    uint8_t code;  // the PC key: the scan code when extended, else the character
    bool extended;  // delivered as 0 followed by code
};
// A key the terminal has and the PC's keyboard of this console does not: taken, and no key.
constexpr term_key no_pc_key(std::string bytes) { return term_key{std::move(bytes), 0, false}; }
inline bool is_no_pc_key(const term_key& k) { return k.code == 0 && !k.extended; }

struct term_caps {
    std::string cup, sgr0, setaf, setab, setf, setb, bold, blink, rev, smul;
    std::string el, clear, civis, cnorm, smkx, rmkx, csr, ind, bel;
    int colors = 0;
    int db_lines = 0, db_cols = 0;  // the size the database gives
    bool am = false, xenl = false;
    std::vector<term_key> keys;
};

// Loads the capabilities of the terminal type (nullptr: $TERM) for output on fd.
bool term_load(const char* type, int fd, term_caps* caps);
// Appends a capability to out, expanded with up to two parameters, padding handled.
void term_put(std::string& out, const std::string& cap);
void term_put(std::string& out, const std::string& cap, int p1);
void term_put(std::string& out, const std::string& cap, int p1, int p2);

}  // namespace vextra
