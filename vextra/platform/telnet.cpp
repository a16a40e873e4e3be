// The door's telnet: binary both ways, echo and go-ahead suppressed by the door, the
// client's window size taken when it tells it, every other option refused. Only changes of
// state are acknowledged, so two ends can never answer each other for ever.
#include <vextra/platform/telnet.h>

#include <cstring>

namespace vextra {

namespace {

enum : uint8_t { M_DATA, M_IAC, M_VERB, M_SB, M_SB_IAC };

bool we_offer(uint8_t opt) {
    return opt == TN_OPT_BINARY || opt == TN_OPT_ECHO || opt == TN_OPT_SGA;
}
bool we_accept(uint8_t opt) {
    return opt == TN_OPT_BINARY || opt == TN_OPT_SGA || opt == TN_OPT_NAWS;
}

void sb_byte(telnet_state& t, uint8_t b) {
    if (t.sb_len < sizeof t.sb) t.sb[t.sb_len] = b;
    if (t.sb_len <= sizeof t.sb) ++t.sb_len;
}

// NAWS: width and height, 16 bits each, high byte first.
void sb_end(telnet_state& t) {
    if (t.sb_len == sizeof t.sb && t.sb[0] == TN_OPT_NAWS) {
        t.naws_cols = static_cast<uint16_t>(t.sb[1] << 8 | t.sb[2]);
        t.naws_rows = static_cast<uint16_t>(t.sb[3] << 8 | t.sb[4]);
    }
}

void send3(std::string& out, uint8_t verb, uint8_t opt) {
    if (out.size() + 3 > TN_REPLY_LIMIT) return;
    out.push_back(static_cast<char>(TN_IAC));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(opt));
}

void on_verb(telnet_state& t, uint8_t verb, uint8_t opt, std::string& out) {
    uint8_t& us = t.us[opt];
    uint8_t& him = t.him[opt];
    switch (verb) {
        case TN_DO:
            if (us == TN_WANTYES) us = TN_YES;
            else if (us == TN_NO) {
                if (we_offer(opt)) {
                    us = TN_YES;
                    send3(out, TN_WILL, opt);
                } else if (!t.told_wont[opt]) {
                    t.told_wont[opt] = true;
                    send3(out, TN_WONT, opt);
                }
            }
            break;
        case TN_DONT:
            if (us == TN_YES) {
                us = TN_NO;
                send3(out, TN_WONT, opt);
            } else if (us == TN_WANTYES) us = TN_NO;
            break;
        case TN_WILL:
            if (him == TN_WANTYES) him = TN_YES;
            else if (him == TN_NO) {
                if (we_accept(opt)) {
                    him = TN_YES;
                    send3(out, TN_DO, opt);
                } else if (!t.told_dont[opt]) {
                    t.told_dont[opt] = true;
                    send3(out, TN_DONT, opt);
                }
            }
            break;
        case TN_WONT:
            if (him == TN_YES) {
                him = TN_NO;
                send3(out, TN_DONT, opt);
            } else if (him == TN_WANTYES) him = TN_NO;
            break;
    }
}

}  // namespace

void telnet_start(telnet_state& t, std::string& out) {
    std::memset(&t, 0, sizeof t);
    t.mode = M_DATA;
    t.us[TN_OPT_ECHO] = TN_WANTYES;
    t.us[TN_OPT_SGA] = TN_WANTYES;
    t.us[TN_OPT_BINARY] = TN_WANTYES;
    t.him[TN_OPT_BINARY] = TN_WANTYES;
    t.him[TN_OPT_NAWS] = TN_WANTYES;
    send3(out, TN_WILL, TN_OPT_ECHO);
    send3(out, TN_WILL, TN_OPT_SGA);
    send3(out, TN_WILL, TN_OPT_BINARY);
    send3(out, TN_DO, TN_OPT_BINARY);
    send3(out, TN_DO, TN_OPT_NAWS);
}

int telnet_decode(telnet_state& t, const uint8_t* wire, int n, uint8_t* data,
                  std::string& replies) {
    int got = 0;
    for (int i = 0; i < n; ++i) {
        uint8_t b = wire[i];
        switch (t.mode) {
            case M_DATA:
                if (b == TN_IAC) {
                    t.mode = M_IAC;
                    break;
                }
                // Clients end a line with CR NUL or CR LF; either is one CR for the door.
                if (t.after_cr && (b == 0 || b == 10)) {
                    t.after_cr = false;
                    break;
                }
                t.after_cr = (b == 13);
                data[got++] = b;
                break;
            case M_IAC:
                if (b == TN_IAC) {
                    t.after_cr = false;
                    data[got++] = b;
                    t.mode = M_DATA;
                } else if (b >= TN_WILL && b <= TN_DONT) {
                    t.verb = b;
                    t.mode = M_VERB;
                } else if (b == TN_SB) {
                    t.sb_len = 0;
                    t.mode = M_SB;
                } else if (b == TN_AYT) {
                    // the caller asks whether the door is still there
                    if (replies.size() + 9 <= TN_REPLY_LIMIT) replies.append("\r\n[Yes]\r\n");
                    t.mode = M_DATA;
                } else {
                    t.mode = M_DATA;  // NOP, GA, a stray SE...: a command, no data
                }
                break;
            case M_VERB:
                on_verb(t, t.verb, b, replies);
                t.mode = M_DATA;
                break;
            case M_SB:
                if (b == TN_IAC) t.mode = M_SB_IAC;
                else sb_byte(t, b);
                break;
            case M_SB_IAC:
                if (b == TN_SE) {
                    sb_end(t);
                    t.mode = M_DATA;
                } else {
                    if (b == TN_IAC) sb_byte(t, b);  // a doubled IAC is a data byte of it
                    t.mode = M_SB;
                }
                break;
        }
    }
    return got;
}

int telnet_encode_byte(telnet_state& t, uint8_t byte, uint8_t out[3]) {
    int n = 0;
    // Outside binary mode a CR is a line end only with LF after it; a bare one takes NUL.
    if (t.cr_sent && byte != 10) out[n++] = 0;
    t.cr_sent = byte == 13 && t.us[TN_OPT_BINARY] != TN_YES;
    out[n++] = byte;
    if (byte == TN_IAC) out[n++] = TN_IAC;
    return n;
}

}  // namespace vextra
