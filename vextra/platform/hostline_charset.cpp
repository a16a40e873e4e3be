// The character set of a caller's line: CP437 as the door writes it, or UTF-8 for a caller
// on a terminal of today (an SSH session, a Linux telnet client), with the glyphs the sysop's
// screen shows for the same bytes.
#include <vextra/platform/crt_impl.h>
#include <vextra/platform/hostline_impl.h>

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace vextra::hostline_impl {

using crt_detail::cp437_unicode;

bool charset_setting(int com, bool* utf8, std::string* value) {
    char name[16];
    std::snprintf(name, sizeof name, "COM%d_CHARSET", com);
    const char* v = std::getenv(name);
    *utf8 = false;
    if (value) *value = std::string(name) + "=" + (v ? v : "");
    if (v == nullptr || *v == '\0' || strcasecmp(v, "CP437") == 0) return true;
    if (strcasecmp(v, "UTF-8") == 0 || strcasecmp(v, "UTF8") == 0) {
        *utf8 = true;
        return true;
    }
    return false;
}

int utf8_encode(uint8_t ch, uint8_t out[3]) {
    // Controls pass as they are: they drive the caller's terminal, they are not glyphs.
    if (ch < 0x80) {
        out[0] = ch;
        return 1;
    }
    const uint16_t u = cp437_unicode[ch];
    if (u < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    return 3;
}

namespace {

// The PC character of a code point typed by the caller; -1 when CP437 has none. Only the
// upper half is looked for: the glyphs of the controls (a note for CR, a face for Ctrl-A)
// must never become keys the caller did not press.
int cp437_of(uint32_t u) {
    for (int ch = 0x80; ch < 0x100; ++ch)
        if (cp437_unicode[ch] == u) return ch;
    return -1;
}

}  // namespace

int utf8_take(host_line& l, const uint8_t* in, int n, uint8_t* out) {
    int got = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        if ((b & 0xC0) == 0x80) {  // a continuation: of the character begun, or of nothing
            if (l.u8_need == 0) continue;
            l.u8_code = (l.u8_code << 6) | (b & 0x3F);
            if (--l.u8_need > 0) continue;
            static const uint32_t least[4] = {0, 0x80, 0x800,
                                              0x10000};  // shorter forms are not UTF-8
            const int ch = l.u8_code >= least[l.u8_len - 1] ? cp437_of(l.u8_code) : -1;
            if (ch >= 0) out[got++] = static_cast<uint8_t>(ch);
            continue;
        }
        l.u8_need = 0;  // a character cut short is dropped
        if (b < 0x80) {
            out[got++] = b;
        } else if (b >= 0xC2 && b <= 0xF4) {
            l.u8_len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            l.u8_need = static_cast<uint8_t>(l.u8_len - 1);
            l.u8_code = b & (l.u8_len == 2 ? 0x1F : l.u8_len == 3 ? 0x0F : 0x07);
        }
    }
    return got;
}

}  // namespace vextra::hostline_impl
