// Macro expansion: information, colour and control tokens in one line of output.
// The token's place in the table, not its place in the line, decides when it is handled.
#include <vextra/display/macros.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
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

constexpr int restart_limit = 20;

struct expansion;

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

// A board value that has not been loaded leaves its token in the text.
bool board_value(const saved_str& s, value_t& v) {
    if (!s.is_set()) return false;
    v = trimmed(s.get());
    return true;
}

void handle_ifmember(expansion& x, std::string_view token);
void handle_xcodes(expansion& x, std::string_view token);

// One token: the value that replaces it (false: the token stays as it is), whether that
// value is text a caller chose, what the token does (after the value, when it has both),
// and whether it is then deleted from the text.
struct macro {
    std::string_view token;
    bool (*value)(value_t& v) = nullptr;
    // The value goes in as text: never read for macros again, its control characters
    // shown, never obeyed (the name, city and phone numbers the caller typed, and the
    // message parameters, which carry file names and other callers' names).
    bool text = false;
    void (*act)(expansion& x, std::string_view token) = nullptr;
    bool removed = false;  // what the handler left of the token (past ten) is replaced by ""
};

constexpr bool as_text = true;

// ESC[2J does not home the cursor on VT100-class terminals, and some take the form feed for
// a line feed: the home comes last.
constexpr std::string_view clear_screen = "\x1b[2J\x0c\x1b[H";

// The token table in its order: a token's position decides when it is handled.
// clang-format off
constexpr macro macro_table[] = {
    {"$DISP-"},  // does nothing: the text is left as it is
    {"$2$", [](value_t& v) { v = door.par2; return true; }, as_text},
    {"$3$", [](value_t& v) { v = door.par3; return true; }, as_text},
    {"$4$", [](value_t& v) { v = door.par4; return true; }, as_text},
    {"$5W$", [](value_t& v) { v = word_value(door.par5); return true; }},
    {"$6W$", [](value_t& v) { v = word_value(door.par6); return true; }},
    {"$7L$", [](value_t& v) { v = long8_value(door.par7); return true; }},
    {"$8S$", [](value_t& v) { v = grouped(mbf4_to_text(door.par8)); return true; }},
    {"$C$", [](value_t& v) { v = sys_trimmed(SYS_CONNECT_TEXT, 5); return true; }},
    {"$B$", [](value_t& v) { v = sys_trimmed(SYS_PORT_SPEED, 5); return true; }},
    {"$N$", [](value_t& v) { v = int16_value(door.board_cfg.com_port); return true; }},
    {"$R$", [](value_t& v) { v = door.door_res_path; return true; }},
    {"$@$", [](value_t& v) {
        v = "@";
        v += door.system_dir;
        v += "\\$DOOR.NAM";
        return true;
    }},
    {"$FIRST$", [](value_t& v) { v = door.first_name; return true; }, as_text},
    {"$SCRATCH$", [](value_t& v) { v = name_only(door.scratch_name); return true; }},
    {"$MAIL$", [](value_t& v) { v = name_only(door.mail_name); return true; }},
    {"$SYSOP$", [](value_t& v) { return board_value(door.board_cfg.sysop_name, v); }},
    {"$NAME$", [](value_t& v) { v = door.full_name; return true; }, as_text},
    {"$CONF$", [](value_t& v) { v = int16_value(door.user_rec[USER_CONF_BYTE]); return true; }},
    {"$TIME$", [](value_t& v) { v = int16_value(sys_i16(SYS_TIME_LEFT)); return true; }},
    {"$NODE$", [](value_t& v) { return board_value(door.board_cfg.node_text, v); }},
    {"$CONFNUM$", [](value_t& v) { v = int16_value(door.current_conf); return true; }},
    {"@BOARDNAME@", [](value_t& v) { return board_value(door.board_cfg.board_name, v); }},
    {"@BYTELIMIT@", [](value_t& v) {
        if (unlimited()) v = "Unlimited";
        else v = long8_k_value(sys_i16(SYS_KBYTE_LIMIT));
        return true;
    }},
    {"@BYTESLEFT@", [](value_t& v) {
        if (unlimited()) v = "Unlimited";
        else v = long8_k_value(display_hook().k_left_today());
        return true;
    }},
    {"@CITY@", [](value_t& v) { v = user_trimmed(USER_CITY, 24); return true; }, as_text},
    {"@DATAPHONE@", [](value_t& v) { v = user_trimmed(USER_DATA_PHONE, 13); return true; },
     as_text},
    {"@DAYBYTES@", [](value_t& v) { v = kbytes_value(USER_DAY_BYTES); return true; }},
    {"@DLBYTES@", [](value_t& v) { v = kbytes_value(USER_DL_BYTES); return true; }},
    {"@DLFILES@", [](value_t& v) { v = int16_value(user_i16(USER_DOWNLOADS)); return true; }},
    {"@EXPDATE@", [](value_t& v) { v = date_value(USER_EXP_DATE); return true; }},
    {"@FIRST@", [](value_t& v) { v = door.first_name; return true; }, as_text},
    {"@HOMEPHONE@", [](value_t& v) { v = user_trimmed(USER_HOME_PHONE, 13); return true; },
     as_text},
    {"@INCONF@", [](value_t& v) { v = door.conference.name; return true; }},
    {"@LASTDATEON@", [](value_t& v) { v = date_value(USER_LAST_DATE_ON); return true; }},
    {"@LASTTIMEON@", [](value_t& v) {
        v = field_view(door.user_rec + USER_LAST_TIME_ON, 5);  // as stored, not trimmed
        return true;
    }},
    {"@NUMCALLS@", [](value_t& v) { v = "-1"; return true; }},  // no message base here
    {"@NUMTIMESON@", [](value_t& v) { v = int16_value(user_i16(USER_TIMES_ON)); return true; }},
    {"@SECURITY@", [](value_t& v) { v = int16_value(door.security_level); return true; }},
    {"@SYSDATE@", [](value_t& v) { v = date_text(); return true; }},
    {"@SYSTIME@", [](value_t& v) { v = time_text(); return true; }},
    {"@TIMELEFT@", [](value_t& v) { v = int16_value(sys_i16(SYS_TIME_LEFT)); return true; }},
    {"@TIMELIMIT@", [](value_t& v) { v = int16_value(sys_i16(SYS_TIME_LIMIT)); return true; }},
    {"@TIMEUSED@", [](value_t& v) { v = int16_value(display_hook().minutes_used()); return true; }},
    {"@UPBYTES@", [](value_t& v) { v = kbytes_value(USER_UP_BYTES); return true; }},
    {"@UPFILES@", [](value_t& v) { v = int16_value(user_i16(USER_UPLOADS)); return true; }},
    {"@USER@", [](value_t& v) { v = door.full_name; return true; }, as_text},
    {"$LASTMSGNO$", [](value_t& v) { v = long8_value(door.last_msg_no); return true; }},
    {"$MSGCOUNT$", [](value_t& v) { v = "0"; return true; }},  // no message base here
    {"$YES$", [](value_t& v) { v = "YES"; return true; }},
    {"$NO$", [](value_t& v) { v = "NO"; return true; }},
    {"@EVENT@", [](value_t& v) { v = door.board_cfg.event_time; return true; }},
    {"$RED$", [](value_t& v) { v = named_colour(1); return true; }},
    {"$GREEN$", [](value_t& v) { v = named_colour(2); return true; }},
    {"$YELLOW$", [](value_t& v) { v = named_colour(3); return true; }},
    {"$BLUE$", [](value_t& v) { v = named_colour(4); return true; }},
    {"$MAGENTA$", [](value_t& v) { v = named_colour(5); return true; }},
    {"$CYAN$", [](value_t& v) { v = named_colour(6); return true; }},
    {"$WHITE$", [](value_t& v) { v = named_colour(7); return true; }},
    {"$GRAY$", [](value_t& v) { v = named_colour(8); return true; }},
    {"$DEFAULT$", [](value_t& v) { v = named_colour(0); return true; }},
    {"@CLS@", [](value_t& v) { v = clear_screen; return true; }, false,
     [](expansion&, std::string_view) { door.nonstop_count = 1; }, true},
    {"$CLREOL$", [](value_t& v) { v = "\x1b[K"; return true; }, false, nullptr, true},
    {"$NONSTOP$", nullptr, false,
     [](expansion&, std::string_view) { door.nonstop_count = -30000; }, true},
    {"@MORE@", nullptr, false, [](expansion&, std::string_view) { force_more(); }, true},
    {"@WAIT@", nullptr, false, [](expansion&, std::string_view) { press_enter(); }, true},
    {"$IFMEMBER-", nullptr, false, handle_ifmember},
    {"$PLAY$", [](value_t& v) { v = door.play_dir; return true; }},
    {"@X", nullptr, false, handle_xcodes},
    {"@BEEP@", nullptr, false, [](expansion&, std::string_view) { beep(); }, true},
    {"@BPS@", [](value_t& v) { v = sys_trimmed(SYS_CONNECT_TEXT, 5); return true; }},
};
// clang-format on

constexpr int token_count = static_cast<int>(std::size(macro_table));
static_assert(token_count == 71, "the table's 71 tokens, each at its place");

// The table is read by the compiler only. What runs reads two tables made from it: the
// tokens with their characters in place and the functions apart, so that loading the program
// relocates the functions' pointers alone and not a pointer to every token's text.
struct token_name {
    char chars[13];
    uint8_t size;
    bool text;
    bool removed;
    constexpr std::string_view view() const { return {chars, size}; }
};
struct token_work {
    bool (*value)(value_t& v);
    void (*act)(expansion& x, std::string_view token);
};

constexpr std::array<token_name, token_count> make_token_names() {
    std::array<token_name, token_count> names{};
    for (int pos = 0; pos < token_count; ++pos) {
        const macro& m = macro_table[pos];
        token_name& n = names[static_cast<std::size_t>(pos)];
        if (m.token.size() >= sizeof n.chars) throw "a token longer than its room";
        for (std::size_t i = 0; i < m.token.size(); ++i) n.chars[i] = m.token[i];
        n.size = static_cast<uint8_t>(m.token.size());
        n.text = m.text;
        n.removed = m.removed;
    }
    return names;
}

constexpr std::array<token_work, token_count> make_token_works() {
    std::array<token_work, token_count> works{};
    for (int pos = 0; pos < token_count; ++pos)
        works[static_cast<std::size_t>(pos)] = {macro_table[pos].value, macro_table[pos].act};
    return works;
}

constexpr std::array<token_name, token_count> token_names = make_token_names();
constexpr std::array<token_work, token_count> token_works = make_token_works();

constexpr int position_of(std::string_view token) {
    for (int pos = 0; pos < token_count; ++pos)
        if (macro_table[pos].token == token) return pos;
    return -1;
}

// The first position worked through in order; the ones before it are the message
// parameters, which go in last. Only tokens after it send the work back to it.
constexpr int first_in_order = position_of("$5W$");
static_assert(first_in_order == 4);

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
            const std::string_view t = macro_table[pos].token;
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

// The tokens that may begin at s[i] ('$' or '@' there, and a character after it); with
// marks, only those that take in no byte of text put there as text.
void add_tokens_at(token_set& found, std::string_view s, std::size_t i,
                   const uint8_t* marks = nullptr) {
    const int lead = lead_of(static_cast<unsigned char>(s[i]));
    if (lead < 0 || i + 1 >= s.size() || (marks && marks[i])) return;
    const int group = lead * 256 + static_cast<unsigned char>(s[i + 1]);
    for (int k = groups.start[group]; k < groups.start[group + 1]; ++k) {
        const int pos = groups.order[k];
        const std::string_view t = token_names[static_cast<std::size_t>(pos)].view();
        if (t.size() > s.size() - i) continue;
        std::size_t j = 2;  // the two characters of the group match
        while (j < t.size() && s[i + j] == t[j]) ++j;
        if (j < t.size()) continue;
        if (marks) {
            while (j > 0 && !marks[i + j - 1]) --j;  // j: a byte of text within the token
            if (j > 0) continue;
        }
        found.add(pos);
    }
}

// One reading of the text: every '$' and '@' is looked up by the character after it, so
// a token found by the table's own search (its first occurrence anywhere, overlapping ones
// included) is found here too. With marks, no token takes in text put in as text.
token_set tokens_in(std::string_view s, const uint8_t* marks = nullptr) {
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
            add_tokens_at(found, s, from + static_cast<std::size_t>(__builtin_ctz(leads)), marks);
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
        if (s[i] == '$' || s[i] == '@') add_tokens_at(found, s, i, marks);
#endif
    return found;
}

token_set tokens_in(std::string_view s, const literal_marks& literal) {
    return tokens_in(s, literal.any ? literal.at : nullptr);
}

// One expansion's own state; a handler may display (and so expand) another line, which
// gets its own.
struct expansion {
    text<255> buf;
    literal_marks& literal;  // the bytes of buf that went in as text
    token_set present;  // the tokens buf holds, read again whenever a handler has run

    // The first occurrence of a token at or after from that takes in no text put in as text.
    std::size_t find(std::string_view token, std::size_t from = 0) const {
        std::size_t at = buf.find(token, from);
        if (!literal.any) return at;
        while (at != text<255>::npos && std::memchr(literal.at + at, 1, token.size()) != nullptr)
            at = buf.find(token, at + 1);
        return at;
    }

    // remove characters at at give way to value, the text cut at the line's width.
    void splice(std::size_t at, std::size_t remove, std::string_view value, bool is_text) {
        constexpr std::size_t cap = 255;
        const std::size_t after = at + remove;
        const std::size_t put = value.size() < cap - at ? value.size() : cap - at;
        const std::size_t tail = buf.len - after;
        const std::size_t keep = tail < cap - at - put ? tail : cap - at - put;
        if (is_text && !literal.any) literal.mark(0, 0);
        std::memmove(buf.ch + at + put, buf.ch + after, keep);
        std::memcpy(buf.ch + at, value.data(), put);
        if (literal.any) {
            std::memmove(literal.at + at + put, literal.at + after, keep);
            std::memset(literal.at + at, is_text ? 1 : 0, put);
        }
        buf.len = static_cast<uint16_t>(at + put + keep);
        buf.ch[buf.len] = 0;
    }

    // replace_text's ten replacements, each searched for from the start, keeping the marks.
    void replace(std::string_view token, std::string_view value, bool is_text) {
        if (!literal.any && !is_text) {
            replace_text(buf, token, value);
            return;
        }
        char v[255];  // value may be a view of buf
        const std::size_t v_len = value.size() < sizeof v ? value.size() : sizeof v;
        if (v_len) std::memcpy(v, value.data(), v_len);
        std::size_t from = 0;
        for (int n = 0; n < 10; ++n) {
            const std::size_t at = find(token, from);
            if (at == text<255>::npos) return;
            from = at >= token.size() - 1 ? at - (token.size() - 1) : 0;
            splice(at, token.size(), std::string_view(v, v_len), is_text);
        }
    }

    // Whether an escape put in as text stands before at: it starts no sequence there.
    bool text_escape_before(std::size_t at) const {
        if (!literal.any) return false;
        for (const void* e = std::memchr(buf.ch, 27, at); e != nullptr;) {
            const std::size_t i = static_cast<std::size_t>(static_cast<const uint8_t*>(e) - buf.ch);
            if (literal.at[i]) return true;
            e = i + 1 < at ? std::memchr(buf.ch + i + 1, 27, at - i - 1) : nullptr;
        }
        return false;
    }

    // The text before at as the screen will get it: text put in as text obeys nothing.
    text<255> shown_before(std::size_t at) const {
        text<255> t = buf.view().substr(0, at);
        for (std::size_t i = 0; i < t.len; ++i)
            if (literal.at[i] && (t.ch[i] < 32 || t.ch[i] == 127)) t.ch[i] = '.';
        return t;
    }
};

// "$IFMEMBER-" then a conference number and one terminator character. A number past the
// last conference (or past 16 bits) names no conference the caller is in: "NO ".
// Digits or a terminator that came in as text are not the token's.
void handle_ifmember(expansion& x, std::string_view token) {
    const std::size_t digits_at = x.find(token) + token.size();
    auto ours = [&] { return digits_at < x.buf.len && !x.literal.has(digits_at); };
    int32_t number = 0;
    bool overflow = false;
    while (ours() && x.buf[digits_at] >= '0' && x.buf[digits_at] <= '9') {
        number = number * 10 + (x.buf[digits_at] - '0');
        if (number > 65535) {
            overflow = true;
            number %= 65536;
        }
        x.splice(digits_at, 1, "", false);
    }
    if (ours()) x.splice(digits_at, 1, "", false);
    const bool member = !overflow && number <= door.highest_conf && conference_member(number);
    x.replace(token, member ? "YES" : "NO ", false);
}

// Every pass deletes the first "@X": a bad or short code is replaced by empty text. Each
// code is replaced where it stands, so that '@X00' and '@XFF' save and restore the colour
// in force at their own place in the line.
// A code's digits that came in as text are not part of it.
void handle_xcodes(expansion& x, std::string_view token) {
    for (;;) {
        const std::size_t at = x.find(token);
        if (at == text<255>::npos) return;
        std::size_t n = token.size();
        while (n < 4 && at + n < x.buf.len && !x.literal.has(at + n)) ++n;
        const text<4> code = x.buf.view().substr(at, n);
        const text<30> seq = x.text_escape_before(at)
                                 ? xcode_colour(code, x.shown_before(at))
                                 : xcode_colour(code, x.buf.view().substr(0, at));
        x.splice(at, code.len, seq, false);
    }
}

// Handles the token at one table position, which the text holds.
void process_token(expansion& x, int pos) {
    const token_name& n = token_names[static_cast<std::size_t>(pos)];
    const token_work& w = token_works[static_cast<std::size_t>(pos)];
    const std::string_view token = n.view();
    if (w.value) {
        value_t v;
        if (w.value(v)) x.replace(token, v, n.text);
    }
    if (w.act) w.act(x, token);
    if (n.removed) x.replace(token, "", false);
    x.present = tokens_in(x.buf, x.literal);
}

}  // namespace

// The table is worked through in its order; a token that is present sends the work back to
// the first position in order (at most restart_limit - 1 times), one that is absent is
// passed over. Which tokens are absent is known from one reading of the text after each
// change, so only the present ones cost anything.
namespace {

// The expansion of a line that holds the tokens of present.
void expand(text<255>& line, literal_marks& literal, const token_set& present) {
    if (door.capture_open && door.pcbsys_image[SYS_LANGUAGE] != ' ' && line.starts_with("{"))
        return;

    expansion x{line, literal, present};
    int restarts = 1;
    for (int pos = x.present.next(first_in_order); pos < token_count; pos = x.present.next(pos)) {
        process_token(x, pos);
        if (pos > first_in_order && restarts < restart_limit) {
            ++restarts;
            pos = first_in_order;
        } else {
            ++pos;
        }
    }
    // The message parameters go in last, so macros inside them are shown as they stand.
    for (int pos = 0; pos < first_in_order; ++pos)
        if (x.present.has(pos)) process_token(x, pos);
    line = x.buf;
}

bool none(const token_set& present) { return present.bits[0] == 0 && present.bits[1] == 0; }

}  // namespace

void expand_macros(text<255>& line, literal_marks& literal) {
    literal.any = false;
    const token_set present = tokens_in(line);
    if (!none(present)) expand(line, literal, present);
}

void expand_macros(text<255>& line) {
    const token_set present = tokens_in(line);
    if (none(present)) return;
    literal_marks literal;
    expand(line, literal, present);
    if (!literal.any) return;
    for (std::size_t i = 0; i < line.len; ++i)
        if (literal.at[i] && (line.ch[i] < 32 || line.ch[i] == 127)) line.ch[i] = '.';
}

}  // namespace vextra
