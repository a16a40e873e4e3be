// Macro expansion: information, colour and control tokens in one line of output.
// The token's place in the table, not its place in the line, decides when it is handled.
#include <vextra/display/macros.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <vextra/display/hooks.h>
#include <vextra/display/output.h>
#include <vextra/display/paging.h>
#include <vextra/state/door_state.h>
#include <vextra/support/convert.h>

namespace vextra {

namespace {

// A line's width: a file's name in a message parameter is the host's and is not cut.
using value_t = text<255>;

constexpr int token_count = 71;
constexpr int restart_limit = 20;

// clang-format off
constexpr std::string_view macro_table[token_count] = {
    "$DISP-",       "$2$",         "$3$",         "$4$",          "$5W$",        "$6W$",
    "$7L$",         "$8S$",        "$C$",         "$B$",          "$N$",         "$R$",
    "$@$",          "$FIRST$",     "$SCRATCH$",   "$MAIL$",       "$SYSOP$",     "$NAME$",
    "$CONF$",       "$TIME$",      "$NODE$",      "$CONFNUM$",    "@BOARDNAME@", "@BYTELIMIT@",
    "@BYTESLEFT@",  "@CITY@",      "@DATAPHONE@", "@DAYBYTES@",   "@DLBYTES@",   "@DLFILES@",
    "@EXPDATE@",    "@FIRST@",     "@HOMEPHONE@", "@INCONF@",     "@LASTDATEON@", "@LASTTIMEON@",
    "@NUMCALLS@",   "@NUMTIMESON@", "@SECURITY@", "@SYSDATE@",    "@SYSTIME@",   "@TIMELEFT@",
    "@TIMELIMIT@",  "@TIMEUSED@",  "@UPBYTES@",   "@UPFILES@",    "@USER@",      "$LASTMSGNO$",
    "$MSGCOUNT$",   "$YES$",       "$NO$",        "@EVENT@",      "$RED$",       "$GREEN$",
    "$YELLOW$",     "$BLUE$",      "$MAGENTA$",   "$CYAN$",       "$WHITE$",     "$GRAY$",
    "$DEFAULT$",    "@CLS@",       "$CLREOL$",    "$NONSTOP$",    "@MORE@",      "@WAIT@",
    "$IFMEMBER-",   "$PLAY$",      "@X",          "@BEEP@",       "@BPS@",
};
// clang-format on

// clang-format off
enum : int {
    T_DISP = 0, T_CLS = 61, T_CLREOL = 62, T_NONSTOP = 63, T_MORE = 64, T_WAIT = 65,
    T_IFMEMBER = 66, T_XCODE = 68, T_BEEP = 69,
};
// clang-format on

// The table's tokens by the two characters they begin with: '$' or '@', then any byte.
// Each group lists its table positions; group g is order[start[g]] .. order[start[g + 1] - 1].
struct token_groups {
    uint8_t start[2 * 256 + 1] = {};
    uint8_t order[token_count] = {};
};

constexpr int lead_of(unsigned char c) { return c == '$' ? 0 : c == '@' ? 1 : -1; }

constexpr token_groups make_groups() {
    token_groups g;
    int n = 0;
    for (int group = 0; group < 2 * 256; ++group) {
        g.start[group] = static_cast<uint8_t>(n);
        for (int pos = 0; pos < token_count; ++pos) {
            const std::string_view t = macro_table[pos];
            if (lead_of(static_cast<unsigned char>(t[0])) * 256 +
                    static_cast<unsigned char>(t[1]) ==
                group)
                g.order[n++] = static_cast<uint8_t>(pos);
        }
    }
    g.start[2 * 256] = static_cast<uint8_t>(n);
    return g;
}

constexpr token_groups groups = make_groups();
static_assert(groups.start[2 * 256] == token_count,
              "every token begins with '$' or '@' and one more character");

// The table positions of the tokens that occur somewhere in a text, one bit each.
struct token_set {
    uint64_t bits[2] = {};

    void add(int pos) { bits[pos >> 6] |= uint64_t(1) << (pos & 63); }
    bool has(int pos) const { return (bits[pos >> 6] >> (pos & 63)) & 1; }
    // The first position at or after pos that occurs; token_count when none does.
    int next(int pos) const {
        for (int word = pos >> 6; word < 2; ++word) {
            const uint64_t rest =
                word == (pos >> 6) ? bits[word] >> (pos & 63) << (pos & 63) : bits[word];
            if (rest) return word * 64 + __builtin_ctzll(rest);
        }
        return token_count;
    }
};

// The tokens that may begin at s[i] ('$' or '@' there, and a character after it).
void add_tokens_at(token_set& found, std::string_view s, std::size_t i) {
    const int lead = lead_of(static_cast<unsigned char>(s[i]));
    if (lead < 0 || i + 1 >= s.size()) return;
    const int group = lead * 256 + static_cast<unsigned char>(s[i + 1]);
    for (int k = groups.start[group]; k < groups.start[group + 1]; ++k) {
        const int pos = groups.order[k];
        const std::string_view t = macro_table[pos];
        if (t.size() > s.size() - i) continue;
        std::size_t j = 2;  // the two characters of the group match
        while (j < t.size() && s[i + j] == t[j]) ++j;
        if (j == t.size()) found.add(pos);
    }
}

// One reading of the text: every '$' and '@' is looked up by the character after it, so
// a token found by the table's own search (its first occurrence anywhere, overlapping ones
// included) is found here too.
token_set tokens_in(std::string_view s) {
    token_set found;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen characters at a time: a bit for each '$' or '@' among them. No load reads past
    // the text: the last block is the text's last sixteen characters, those already read
    // masked off, and a text shorter than a block is copied into one of its own.
    const __m128i dollar = _mm_set1_epi8('$'), at = _mm_set1_epi8('@');
    auto leads_in = [&](__m128i v) {
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, dollar), _mm_cmpeq_epi8(v, at))));
    };
    auto add_leads = [&](std::size_t from, unsigned leads) {
        for (; leads != 0; leads &= leads - 1)
            add_tokens_at(found, s, from + static_cast<std::size_t>(__builtin_ctz(leads)));
    };
    if (s.size() < 16) {
        alignas(16) char block[16] = {};
        if (!s.empty()) std::memcpy(block, s.data(), s.size());
        add_leads(0, leads_in(_mm_load_si128(reinterpret_cast<const __m128i*>(block))));
        return found;
    }
    for (; i + 16 <= s.size(); i += 16)
        add_leads(i, leads_in(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i))));
    if (i < s.size()) {
        const std::size_t last = s.size() - 16;
        const unsigned seen = (1u << (i - last)) - 1;
        add_leads(
            last,
            leads_in(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + last))) & ~seen);
    }
#else
    for (; i < s.size(); ++i)
        if (s[i] == '$' || s[i] == '@') add_tokens_at(found, s, i);
#endif
    return found;
}

// One expansion's own state; a handler may display (and so expand) another line, which
// gets its own.
struct expansion {
    text<255> buf;
    token_set present;  // the tokens buf holds, read again whenever a handler has run
};

value_t grouped(std::string_view digits) { return insert_commas(digits); }
value_t int16_value(int16_t v) { return grouped(int_to_text(v)); }
value_t word_value(uint16_t v) { return grouped(word_to_text(v)); }
value_t long8_value(int32_t v) { return grouped(long_to_text(v)); }
value_t long8_k_value(int32_t v) {
    text<16> t = long_to_text(v);
    t += "k";
    return grouped(t);
}
value_t kbytes_value(int offset) { return grouped(bytes_to_k_text(door.user_rec + offset)); }
value_t date_value(int offset) {
    return value_t(yymmdd_to_text(field_view(door.user_rec + offset, 6)));
}

template <std::size_t N>
value_t trimmed(text<N> t) {
    trim_right(t);
    return value_t(t);
}
value_t trimmed_field(const uint8_t* p, std::size_t n) {
    return trimmed(text<128>(field_view(p, n)));
}
value_t sys_trimmed(int offset, std::size_t n) {
    return trimmed_field(door.pcbsys_image + offset, n);
}
value_t user_trimmed(int offset, std::size_t n) { return trimmed_field(door.user_rec + offset, n); }
int16_t sys_i16(int offset) { return get_i16(door.pcbsys_image + offset); }
int16_t user_i16(int offset) { return get_i16(door.user_rec + offset); }

bool unlimited() { return sys_i16(SYS_KBYTE_LIMIT) == 32767; }

// Conference 0 is every caller's; nothing in this door loads membership of the others.
bool conference_member(int n) { return n == 0; }

// The value of a replacing token; false when the token stays in the text as it is.
bool token_value(int pos, value_t& v) {
    switch (pos) {
        case 1: v = door.par2; return true;
        case 2: v = door.par3; return true;
        case 3: v = door.par4; return true;
        case 4: v = word_value(door.par5); return true;
        case 5: v = word_value(door.par6); return true;
        case 6: v = long8_value(door.par7); return true;
        case 7: v = grouped(mbf4_to_text(door.par8)); return true;
        case 8:
        case 70: v = sys_trimmed(SYS_CONNECT_TEXT, 5); return true;
        case 9: v = sys_trimmed(SYS_PORT_SPEED, 5); return true;
        case 10: v = int16_value(door.board_cfg.com_port); return true;
        case 11: v = door.door_res_path; return true;
        case 12:
            v = "@";
            v += door.system_dir;
            v += "\\$DOOR.NAM";
            return true;
        case 13:
        case 31: v = door.first_name; return true;
        case 14: v = name_only(door.scratch_name); return true;
        case 15: v = name_only(door.mail_name); return true;
        case 16:
            if (!door.board_cfg.sysop_name.is_set()) return false;
            v = trimmed(door.board_cfg.sysop_name.get());
            return true;
        case 17:
        case 46: v = door.full_name; return true;
        case 18: v = int16_value(door.user_rec[USER_CONF_BYTE]); return true;
        case 19:
        case 41: v = int16_value(sys_i16(SYS_TIME_LEFT)); return true;
        case 20:
            if (!door.board_cfg.node_text.is_set()) return false;
            v = trimmed(door.board_cfg.node_text.get());
            return true;
        case 21: v = int16_value(door.current_conf); return true;
        case 22:
            if (!door.board_cfg.board_name.is_set()) return false;
            v = trimmed(door.board_cfg.board_name.get());
            return true;
        case 23:
            if (unlimited()) v = "Unlimited";
            else v = long8_k_value(sys_i16(SYS_KBYTE_LIMIT));
            return true;
        case 24:
            if (unlimited()) v = "Unlimited";
            else v = long8_k_value(display_hook().k_left_today());
            return true;
        case 25: v = user_trimmed(USER_CITY, 24); return true;
        case 26: v = user_trimmed(USER_DATA_PHONE, 13); return true;
        case 27: v = kbytes_value(USER_DAY_BYTES); return true;
        case 28: v = kbytes_value(USER_DL_BYTES); return true;
        case 29: v = int16_value(user_i16(USER_DOWNLOADS)); return true;
        case 30: v = date_value(USER_EXP_DATE); return true;
        case 32: v = user_trimmed(USER_HOME_PHONE, 13); return true;
        case 33: v = door.conference.name; return true;
        case 34: v = date_value(USER_LAST_DATE_ON); return true;
        case 35: v = field_view(door.user_rec + USER_LAST_TIME_ON, 5); return true;
        case 36: v = "-1"; return true;
        case 37: v = int16_value(user_i16(USER_TIMES_ON)); return true;
        case 38: v = int16_value(door.security_level); return true;
        case 39: v = date_text(); return true;
        case 40: v = time_text(); return true;
        case 42: v = int16_value(sys_i16(SYS_TIME_LIMIT)); return true;
        case 43: v = int16_value(display_hook().minutes_used()); return true;
        case 44: v = kbytes_value(USER_UP_BYTES); return true;
        case 45: v = int16_value(user_i16(USER_UPLOADS)); return true;
        case 47: v = long8_value(door.last_msg_no); return true;
        case 48: v = "0"; return true;
        case 49: v = "YES"; return true;
        case 50: v = "NO"; return true;
        case 51: v = door.board_cfg.event_time; return true;
        case 52:
        case 53:
        case 54:
        case 55:
        case 56:
        case 57:
        case 58:
        case 59: v = named_colour(pos - 51); return true;
        case 60: v = named_colour(0); return true;
        // ESC[2J does not home the cursor on VT100-class terminals, and some take the form feed
        // for a line feed: the home comes last.
        case T_CLS: v = "\x1b[2J\x0c\x1b[H"; return true;
        case T_CLREOL: v = "\x1b[K"; return true;
        case 67: v = door.play_dir; return true;
        default: return false;
    }
}

// "$IFMEMBER-" then a conference number and one terminator character. A number past the
// last conference (or past 16 bits) names no conference the caller is in: "NO ".
void handle_ifmember(expansion& x, std::size_t at) {
    const std::size_t digits_at = at + macro_table[T_IFMEMBER].size();
    int32_t number = 0;
    bool overflow = false;
    while (digits_at < x.buf.len && x.buf[digits_at] >= '0' && x.buf[digits_at] <= '9') {
        number = number * 10 + (x.buf[digits_at] - '0');
        if (number > 65535) {
            overflow = true;
            number %= 65536;
        }
        x.buf.erase(digits_at, 1);
    }
    x.buf.erase(digits_at, 1);
    const bool member = !overflow && number <= door.highest_conf && conference_member(number);
    replace_text(x.buf, macro_table[T_IFMEMBER], member ? "YES" : "NO ");
}

// Every pass deletes the first "@X": a bad or short code is replaced by empty text. Each
// code is replaced where it stands, so that '@X00' and '@XFF' save and restore the colour
// in force at their own place in the line.
void handle_xcodes(expansion& x) {
    for (;;) {
        const std::size_t at = x.buf.find("@X");
        if (at == text<255>::npos) return;
        const text<4> code = x.buf.view().substr(at, 4);
        const text<30> seq = xcode_colour(code, x.buf.view().substr(0, at));
        x.buf.erase(at, code.len);
        x.buf.insert(at, seq);
    }
}

// Handles the token at one table position, which the text holds.
void process_token(expansion& x, int pos) {
    const std::string_view token = macro_table[pos];

    switch (pos) {
        case T_DISP: break;
        case T_NONSTOP: door.nonstop_count = -30000; break;
        case T_MORE: force_more(); break;
        case T_WAIT: press_enter(); break;
        case T_BEEP: beep(); break;
        case T_IFMEMBER: handle_ifmember(x, x.buf.find(token)); break;
        case T_XCODE: handle_xcodes(x); break;
        default: {
            value_t v;
            if (token_value(pos, v)) replace_text(x.buf, token, v);
            break;
        }
    }
    if (pos == T_CLS) door.nonstop_count = 1;
    if ((pos >= T_CLS && pos <= T_WAIT) || pos == T_BEEP) replace_text(x.buf, token, "");
    x.present = tokens_in(x.buf);
}

}  // namespace

// The table is worked through in its order; a token that is present sends the work back to
// position 4 (at most restart_limit - 1 times), one that is absent is passed over. Which
// tokens are absent is known from one reading of the text after each change, so only the
// present ones cost anything.
void expand_macros(text<255>& line) {
    const token_set present = tokens_in(line);
    if (present.bits[0] == 0 && present.bits[1] == 0) return;
    if (door.capture_open && door.pcbsys_image[SYS_LANGUAGE] != ' ' && line.starts_with("{"))
        return;

    expansion x;
    x.buf = line;
    x.present = present;
    int restarts = 1;
    for (int pos = x.present.next(4); pos < token_count; pos = x.present.next(pos)) {
        process_token(x, pos);
        if (pos >= 5 && restarts < restart_limit) {
            ++restarts;
            pos = 4;
        } else {
            ++pos;
        }
    }
    // The message parameters go in last, so macros inside them are shown as they stand.
    for (int pos = 0; pos <= 3; ++pos)
        if (x.present.has(pos)) process_token(x, pos);
    line = x.buf;
}

}  // namespace vextra
