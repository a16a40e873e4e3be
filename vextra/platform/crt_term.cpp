// Terminal capabilities through terminfo: output strings copied out once, expanded with
// tiparm and written with tputs into the mirror's buffer (never straight to the tty).
#include <vextra/platform/crt_term.h>

#include <term.h>

namespace vextra {

namespace {

TERMINAL* loaded = nullptr;
std::string* put_target = nullptr;

int put_char(int c) {
    put_target->push_back(static_cast<char>(c));
    return c;
}

std::string cap_str(const char* name) {
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return std::string();
    return std::string(s);
}

void add_key(term_caps* caps, const char* name, uint8_t code, bool extended) {
    std::string s = cap_str(name);
    if (!s.empty()) caps->keys.push_back(term_key{s, code, extended});
}

// Where an entry keeps Shift-F(n+1): xterm-type entries (xterm, tmux) number the shifted
// keys on from F12, kf13..kf22, each with the shift modifier ";2" in it; the Linux console
// numbers them on from F10, kf11..kf20 (its F11 and F12 send what Shift-F1 and Shift-F2 send).
// An entry with neither (screen) is used under a terminal that sends xterm's forms, so the
// shifted key is its own kfN with the modifier put in: ESC O P becomes ESC [1;2P, ESC [15~
// becomes ESC [15;2~.
std::string shifted_fkey(const char (*names)[5], int n) {
    std::string kf13 = cap_str(names[12]);
    if (kf13.find(";2") != std::string::npos) return cap_str(names[12 + n]);
    bool console = true;
    for (int i = 10; i < 20; ++i) console = console && !cap_str(names[i]).empty();
    if (console) return cap_str(names[10 + n]);
    std::string plain = cap_str(names[n]);
    if (plain.size() == 3 && plain[0] == '\x1b' && plain[1] == 'O')
        return std::string("\x1b[1;2") + plain[2];
    if (plain.size() >= 4 && plain[0] == '\x1b' && plain[1] == '[' && plain.back() == '~')
        return plain.substr(0, plain.size() - 1) + ";2~";
    return std::string();
}

}  // namespace

bool term_load(const char* type, int fd, term_caps* caps) {
    if (loaded != nullptr) {
        del_curterm(loaded);
        loaded = nullptr;
    }
    int err = 0;
    if (setupterm(type, fd, &err) != 0) return false;
    loaded = cur_term;

    *caps = term_caps();
    caps->cup = cap_str("cup");
    caps->sgr0 = cap_str("sgr0");
    caps->setaf = cap_str("setaf");
    caps->setab = cap_str("setab");
    caps->setf = cap_str("setf");
    caps->setb = cap_str("setb");
    caps->bold = cap_str("bold");
    caps->blink = cap_str("blink");
    caps->rev = cap_str("rev");
    caps->smul = cap_str("smul");
    caps->el = cap_str("el");
    caps->clear = cap_str("clear");
    caps->civis = cap_str("civis");
    caps->cnorm = cap_str("cnorm");
    caps->smkx = cap_str("smkx");
    caps->rmkx = cap_str("rmkx");
    caps->csr = cap_str("csr");
    caps->ind = cap_str("ind");
    caps->bel = cap_str("bel");
    caps->colors = tigetnum("colors");
    caps->db_lines = tigetnum("lines");
    caps->db_cols = tigetnum("cols");
    caps->am = tigetflag("am") > 0;
    caps->xenl = tigetflag("xenl") > 0;

    // F1..F10 are scan codes 3Bh..44h, Shift-F1..F10 54h..5Dh. The names are kept in
    // place, not pointed to, so the table needs no relocation at load.
    static constexpr char fkeys[22][5] = {
        "kf1",  "kf2",  "kf3",  "kf4",  "kf5",  "kf6",  "kf7",  "kf8",  "kf9",  "kf10", "kf11",
        "kf12", "kf13", "kf14", "kf15", "kf16", "kf17", "kf18", "kf19", "kf20", "kf21", "kf22"};
    for (int i = 0; i < 10; ++i) add_key(caps, fkeys[i], static_cast<uint8_t>(0x3B + i), true);
    for (int i = 0; i < 10; ++i) {
        std::string shifted = shifted_fkey(fkeys, i);
        if (!shifted.empty())
            caps->keys.push_back(term_key{shifted, static_cast<uint8_t>(0x54 + i), true});
    }
    // F11 and F12, where they are not the shifted keys: no key of this console, and never
    // taken for another key's form.
    for (int i = 10; i < 12; ++i) {
        std::string s = cap_str(fkeys[i]);
        bool taken = s.empty();
        for (const term_key& k : caps->keys) taken = taken || k.bytes == s;
        if (!taken) caps->keys.push_back(no_pc_key(s));
    }
    add_key(caps, "kcuu1", 0x48, true);
    add_key(caps, "kcud1", 0x50, true);
    add_key(caps, "kcub1", 0x4B, true);
    add_key(caps, "kcuf1", 0x4D, true);
    add_key(caps, "khome", 0x47, true);
    add_key(caps, "kend", 0x4F, true);
    add_key(caps, "kpp", 0x49, true);
    add_key(caps, "knp", 0x51, true);
    add_key(caps, "kich1", 0x52, true);
    add_key(caps, "kdch1", 0x53, true);
    add_key(caps, "kbs", 8, false);  // the PC's Backspace key gives BS
    return true;
}

void term_put(std::string& out, const std::string& cap) {
    if (cap.empty()) return;
    put_target = &out;
    tputs(cap.c_str(), 1, put_char);
    put_target = nullptr;
}

void term_put(std::string& out, const std::string& cap, int p1) {
    if (cap.empty()) return;
    char* s = tiparm(cap.c_str(), p1);
    if (s == nullptr) return;
    put_target = &out;
    tputs(s, 1, put_char);
    put_target = nullptr;
}

void term_put(std::string& out, const std::string& cap, int p1, int p2) {
    if (cap.empty()) return;
    char* s = tiparm(cap.c_str(), p1, p2);
    if (s == nullptr) return;
    put_target = &out;
    tputs(s, 1, put_char);
    put_target = nullptr;
}

}  // namespace vextra
