// The console's local keyboard: standard input as a terminal, its key strings turned into
// the PC's keys (extended keys as 0 and the scan code), or as a plain byte stream.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include <vextra/platform/crt_impl.h>
#include <vextra/platform/wait.h>

namespace vextra {

using namespace crt_detail;

namespace {

constexpr int ESC_DELAY_MS = 40;  // how long a lone ESC waits for the rest of a key
constexpr unsigned char ESC = 27;

// Scan codes of Alt with a letter a..z.
const uint8_t alt_letter_scan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

enum kb_kind { KB_NONE, KB_SCRIPT, KB_RAW, KB_TERMINAL };

struct keyboard_state {
    kb_kind kind = KB_NONE;
    int fd = -1;
    bool eof = false;
    bool raw_tty = false;  // stdin's terminal modes were changed
    struct termios saved {};
    bool decode = false;
    std::vector<term_key> table;
    std::string pending;  // terminal bytes not yet decoded
    std::deque<uint8_t> keys;  // PC keys ready to read
};

keyboard_state kb;

bool kb_live() { return (kb.kind == KB_RAW || kb.kind == KB_TERMINAL) && !kb.eof; }

void push_extended(uint8_t scan) {
    kb.keys.push_back(0);
    kb.keys.push_back(scan);
}

uint8_t alt_scan(unsigned char d) {
    if (d >= 'a' && d <= 'z') return alt_letter_scan[d - 'a'];
    if (d >= 'A' && d <= 'Z') return alt_letter_scan[d - 'A'];
    if (d >= '1' && d <= '9') return static_cast<uint8_t>(0x78 + (d - '1'));
    if (d == '0') return 0x81;
    return 0;
}

int from_unicode(uint32_t u) {
    for (int i = 1; i < 256; ++i)
        if (cp437_unicode[i] == u) return i;
    return -1;
}

// ---- the decoder ------------------------------------------------------------------
// Each piece looks at the pending bytes and either takes a key from their front, asks to
// wait for more, or leaves them to the next piece; a byte no piece takes is a key itself.
// Without settle, bytes that may begin something longer wait for their rest; with it (a
// pause, or the end of input) they are taken as they stand.

enum class step { none, taken, wait };

bool csi_parameter(unsigned char b) { return b >= 0x20 && b <= 0x3F; }
bool final_byte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }
unsigned char at(const std::string& p, size_t i) { return static_cast<unsigned char>(p[i]); }

step take(size_t n) {
    kb.pending.erase(0, n);
    return step::taken;
}

// A key the terminal database names: the longest that matches.
step named_key(bool settle) {
    const std::string& p = kb.pending;
    const term_key* best = nullptr;
    bool longer_possible = false;
    for (const term_key& k : kb.table) {
        if (p.size() >= k.bytes.size()) {
            if (p.compare(0, k.bytes.size(), k.bytes) == 0 &&
                (best == nullptr || k.bytes.size() > best->bytes.size()))
                best = &k;
        } else if (k.bytes.compare(0, p.size(), p) == 0) {
            longer_possible = true;
        }
    }
    if (longer_possible && !settle) return step::wait;
    if (best == nullptr) return step::none;
    if (best->extended) push_extended(best->code);
    else if (!is_no_pc_key(*best)) kb.keys.push_back(best->code);
    return take(best->bytes.size());
}

// ESC alone, ESC with a letter or digit (Alt), and the sequences of keys the database does
// not name, which are swallowed whole.
step escape_key(bool settle) {
    const std::string& p = kb.pending;
    if (at(p, 0) != ESC) return step::none;
    if (p.size() == 1) {
        if (!settle) return step::wait;
        kb.keys.push_back(ESC);
        return take(1);
    }
    unsigned char d = at(p, 1);
    if (d == '[') {
        size_t i = 2;
        while (i < p.size() && csi_parameter(at(p, i))) ++i;
        if (i < p.size()) {
            if (final_byte(at(p, i))) return take(i + 1);
        } else if (!settle) {
            return step::wait;
        }
        kb.keys.push_back(ESC);
        return take(1);
    }
    if (d == 'O' && p.size() >= 3) {
        if (final_byte(at(p, 2))) return take(3);
    } else if (d == 'O' && !settle) {
        return step::wait;
    }
    uint8_t scan = alt_scan(d);
    if (scan != 0) {
        push_extended(scan);
        return take(2);
    }
    kb.keys.push_back(ESC);
    return take(1);
}

// The terminal speaks UTF-8: back to the PC character set. A character CP437 lacks is
// dropped; a malformed sequence is left to be taken byte by byte.
step utf8_key(bool settle) {
    const std::string& p = kb.pending;
    unsigned char c = at(p, 0);
    if (c < 0xC2 || c > 0xF4) return step::none;
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (p.size() < need && !settle) {
        bool ok = true;
        for (size_t i = 1; i < p.size(); ++i)
            if ((at(p, i) & 0xC0) != 0x80) ok = false;
        if (ok) return step::wait;
    }
    if (p.size() < need) return step::none;
    uint32_t u = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < need; ++i) {
        unsigned char b = at(p, i);
        if ((b & 0xC0) != 0x80) return step::none;
        u = (u << 6) | (b & 0x3F);
    }
    int pc = from_unicode(u);
    if (pc >= 0) kb.keys.push_back(static_cast<uint8_t>(pc));
    return take(need);
}

using decoder_piece = step (*)(bool settle);
constexpr decoder_piece decoder_pieces[] = {named_key, escape_key, utf8_key};

void decode_keys(bool settle) {
    while (!kb.pending.empty()) {
        step s = step::none;
        for (decoder_piece piece : decoder_pieces)
            if ((s = piece(settle)) != step::none) break;
        if (s == step::wait) return;
        if (s == step::none) {
            kb.keys.push_back(at(kb.pending, 0));
            take(1);
        }
    }
}

// ---- reading ----------------------------------------------------------------------

void read_keyboard() {
    char buf[256];
    platform_note_news();  // a key may follow a change the sysop made
    ssize_t n = ::read(kb.fd, buf, sizeof buf);
    if (n > 0) {
        if (kb.decode) {
            kb.pending.append(buf, static_cast<size_t>(n));
            decode_keys(false);
        } else {
            for (ssize_t i = 0; i < n; ++i) kb.keys.push_back(static_cast<uint8_t>(buf[i]));
        }
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        kb.eof = true;
        decode_keys(true);
        // A terminal that ends is one that went away (a pipe's end is only the end of its keys).
        if (kb.kind == KB_TERMINAL) terminal_lost();
    }
}

// Takes what the keyboard has without waiting; a started key sequence may wait briefly
// for its rest, as terminals send them in one burst.
void poll_keyboard() {
    if (!kb_live()) return;
    struct pollfd pfd = {kb.fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0) {
        if (pfd.revents & POLLNVAL) kb.eof = true;
        else read_keyboard();
    }
    for (int tries = 0; !kb.pending.empty() && kb_live() && tries < 4; ++tries) {
        pfd.revents = 0;
        if (::poll(&pfd, 1, ESC_DELAY_MS) <= 0) break;
        if (pfd.revents & POLLNVAL) kb.eof = true;
        else read_keyboard();
    }
    if (!kb.pending.empty()) decode_keys(true);
}

// The forms of the sysop's keys that terminals send, whatever the database says of the
// terminal named: a terminal inside another (tmux, screen, an SSH client) sends its own forms,
// and cursor keys in the terminal's normal mode send CSI where the keypad mode (which the
// database describes) sends SS3. The database's own forms come first; these fill in.
struct common_key {
    char bytes[8];  // in place: a table of pointers would be relocated, a page, at each load
    uint8_t scan;
};
// clang-format off
constexpr common_key common_keys[] = {
    // Cursor keys, in normal and in keypad mode.
    {"\x1b[A", 0x48}, {"\x1bOA", 0x48}, {"\x1b[B", 0x50}, {"\x1bOB", 0x50},
    {"\x1b[C", 0x4D}, {"\x1bOC", 0x4D}, {"\x1b[D", 0x4B}, {"\x1bOD", 0x4B},
    // Home and End: VT220 and tmux, rxvt, xterm in both modes; the editing keypad.
    {"\x1b[1~", 0x47}, {"\x1b[7~", 0x47}, {"\x1b[H", 0x47}, {"\x1bOH", 0x47},
    {"\x1b[4~", 0x4F}, {"\x1b[8~", 0x4F}, {"\x1b[F", 0x4F}, {"\x1bOF", 0x4F},
    {"\x1b[2~", 0x52}, {"\x1b[3~", 0x53}, {"\x1b[5~", 0x49}, {"\x1b[6~", 0x51},
    // F1-F4: xterm and the VT100 (SS3 P-S), the VT220, rxvt and PuTTY (11~-14~), the Linux
    // console (F1-F5 as [[A-[[E); F5-F10 alike everywhere.
    {"\x1bOP", 0x3B}, {"\x1bOQ", 0x3C}, {"\x1bOR", 0x3D}, {"\x1bOS", 0x3E},
    {"\x1b[11~", 0x3B}, {"\x1b[12~", 0x3C}, {"\x1b[13~", 0x3D}, {"\x1b[14~", 0x3E},
    {"\x1b[[A", 0x3B}, {"\x1b[[B", 0x3C}, {"\x1b[[C", 0x3D}, {"\x1b[[D", 0x3E},
    {"\x1b[[E", 0x3F}, {"\x1b[15~", 0x3F}, {"\x1b[17~", 0x40}, {"\x1b[18~", 0x41},
    {"\x1b[19~", 0x42}, {"\x1b[20~", 0x43}, {"\x1b[21~", 0x44},
    // Shift-F1-F10 with xterm's modifier (";2", or "2" after SS3 in older xterms) ...
    {"\x1b[1;2P", 0x54}, {"\x1b[1;2Q", 0x55}, {"\x1b[1;2R", 0x56}, {"\x1b[1;2S", 0x57},
    {"\x1bO2P", 0x54}, {"\x1bO2Q", 0x55}, {"\x1bO2R", 0x56}, {"\x1bO2S", 0x57},
    {"\x1b[11;2~", 0x54}, {"\x1b[12;2~", 0x55}, {"\x1b[13;2~", 0x56}, {"\x1b[14;2~", 0x57},
    {"\x1b[15;2~", 0x58}, {"\x1b[17;2~", 0x59}, {"\x1b[18;2~", 0x5A}, {"\x1b[19;2~", 0x5B},
    {"\x1b[20;2~", 0x5C}, {"\x1b[21;2~", 0x5D},
    // ... and as the Linux console, the VT220, rxvt and PuTTY send them: F11 to F20.
    {"\x1b[23~", 0x54}, {"\x1b[24~", 0x55}, {"\x1b[25~", 0x56}, {"\x1b[26~", 0x57},
    {"\x1b[28~", 0x58}, {"\x1b[29~", 0x59}, {"\x1b[31~", 0x5A}, {"\x1b[32~", 0x5B},
    {"\x1b[33~", 0x5C}, {"\x1b[34~", 0x5D},
};
// clang-format on

void add_common_keys(std::vector<term_key>& table) {
    for (const common_key& c : common_keys) {
        bool have = false;
        for (const term_key& k : table) have = have || k.bytes == c.bytes;
        if (!have) table.push_back(term_key{c.bytes, c.scan, true});
    }
}

int kb_fill(struct pollfd* fds, int max) {
    crt_flush();
    stdout_push();  // the program waits: the sysop sees what it showed
    if (max < 1 || !kb_live() || !kb.keys.empty()) return 0;
    fds[0].fd = kb.fd;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    return 1;
}

void kb_done(const struct pollfd* fds, int count) {
    for (int i = 0; i < count; ++i) {
        if (fds[i].fd != kb.fd || fds[i].revents == 0 || !kb_live()) continue;
        if (fds[i].revents & POLLNVAL) kb.eof = true;
        else read_keyboard();
    }
}

}  // namespace

// ---- between the console's files --------------------------------------------------

namespace crt_detail {

void keyboard_open(bool usable, bool is_tty, const term_caps* caps) {
    kb = keyboard_state();
    if (!usable) return;
    kb.fd = STDIN_FILENO;
    if (!is_tty) {
        kb.kind = KB_RAW;
        return;
    }
    kb.kind = KB_TERMINAL;
    kb.decode = caps != nullptr;
    if (caps != nullptr) {
        kb.table = caps->keys;
        add_common_keys(kb.table);
    }
    if (::tcgetattr(STDIN_FILENO, &kb.saved) == 0) kb.raw_tty = true;
}

void keyboard_script() {
    kb = keyboard_state();
    kb.kind = KB_SCRIPT;
}

void keyboard_close() { kb = keyboard_state(); }

void keyboard_drop() {
    kb.raw_tty = false;
    kb.kind = KB_NONE;
    kb.keys.clear();
}

void keyboard_lost() {
    if (kb.kind != KB_TERMINAL) return;
    kb.raw_tty = false;
    kb.eof = true;  // the keys read before it went are still given
}

bool keyboard_raw_tty() { return kb.raw_tty; }

void keyboard_forget_tty() { kb.raw_tty = false; }

void keyboard_take() {
    if (kb.kind != KB_TERMINAL || !kb.raw_tty) return;
    struct termios t = kb.saved;
    t.c_iflag &=
        ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(kb.fd, TCSANOW, &t);
}

void keyboard_release() {
    if (kb.raw_tty) ::tcsetattr(kb.fd, TCSANOW, &kb.saved);
}

const struct termios& keyboard_saved_modes() { return kb.saved; }

void keyboard_add_wait_source() { platform_add_wait_source(kb_fill, kb_done); }

}  // namespace crt_detail

// ---- the console's keyboard calls -------------------------------------------------

bool crt_keypressed() {
    ensure_init();
    if (kb.keys.empty()) {
        crt_flush();
        poll_keyboard();
        // A key is looked for: what it answers is shown. A keyboard found at its end answers
        // nothing, and the text goes out with what follows it.
        if (kb_live()) stdout_push();
    }
    return !kb.keys.empty();
}

uint8_t crt_readkey() {
    ensure_init();
    for (;;) {
        if (!kb.keys.empty()) {
            uint8_t k = kb.keys.front();
            kb.keys.pop_front();
            return k;
        }
        if (!kb_live()) return CRT_NO_KEY;
        crt_flush();
        stdout_push();
        poll_keyboard();
        // Until a key comes, however long: it wakes the wait.
        if (kb.keys.empty() && kb_live()) platform_wait_until(INT64_MAX);
    }
}

bool crt_keyboard_present() {
    ensure_init();
    if (kb.keys.empty() && kb.kind != KB_SCRIPT) poll_keyboard();
    return !kb.keys.empty() || kb_live() || kb.kind == KB_SCRIPT;
}

int crt_keyboard_fd() {
    ensure_init();
    return kb_live() ? kb.fd : -1;
}

void crt_push_keys(std::string_view keys) {
    ensure_init();
    for (char c : keys) kb.keys.push_back(static_cast<uint8_t>(c));
}

bool crt_test_terminal_keys(const char* term_type) {
    ensure_init();
    term_caps caps;
    if (!term_load(term_type, STDERR_FILENO, &caps)) return false;
    kb.table = caps.keys;
    add_common_keys(kb.table);
    kb.decode = true;
    kb.pending.clear();
    return true;
}

void crt_test_type(std::string_view bytes, bool pause_after) {
    ensure_init();
    kb.pending.append(bytes);
    decode_keys(false);
    if (pause_after) decode_keys(true);
}

}  // namespace vextra
