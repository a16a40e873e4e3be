// Bounded texts: a length and at most N bytes of the PC character set.
// Storing a longer value keeps its first N bytes, everywhere, by construction.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace vextra {

template <std::size_t N>
struct text {
    static_assert(N >= 1 && N <= 65535);
    static constexpr std::size_t capacity = N;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    uint16_t len = 0;
    unsigned char ch[N + 1] = {};  // ch[len] is kept 0 so c_str() works

    text() = default;
    constexpr text(const char* s) { set(s ? std::string_view(s) : std::string_view()); }
    text(std::string_view s) { set(s); }
    text(const std::string& s) { set(std::string_view(s)); }
    text(const unsigned char* p, std::size_t n) {
        set(std::string_view(reinterpret_cast<const char*>(p), n));
    }
    template <std::size_t M>
    text(const text<M>& o) {
        set(o.view());
    }

    text& operator=(std::string_view s) {
        set(s);
        return *this;
    }
    text& operator=(const char* s) {
        set(s ? std::string_view(s) : std::string_view());
        return *this;
    }
    text& operator=(const std::string& s) {
        set(std::string_view(s));
        return *this;
    }
    template <std::size_t M>
    text& operator=(const text<M>& o) {
        if ((const void*)&o != (const void*)this) set(o.view());
        return *this;
    }

    constexpr void set(std::string_view s) {
        std::size_t n = s.size() < N ? s.size() : N;
        if (std::is_constant_evaluated()) {  // a text the program starts with
            for (std::size_t i = 0; i < n; ++i) ch[i] = static_cast<unsigned char>(s[i]);
        } else if (n) {
            std::memmove(ch, s.data(), n);  // an empty view may have no data at all
        }
        len = static_cast<uint16_t>(n);
        ch[len] = 0;
    }
    void clear() {
        len = 0;
        ch[0] = 0;
    }

    std::size_t size() const { return len; }
    std::size_t length() const { return len; }
    bool empty() const { return len == 0; }
    bool full() const { return len >= N; }
    unsigned char& operator[](std::size_t i) { return ch[i]; }
    unsigned char operator[](std::size_t i) const { return ch[i]; }
    unsigned char front() const { return len ? ch[0] : 0; }
    unsigned char back() const { return len ? ch[len - 1] : 0; }
    const unsigned char* data() const { return ch; }
    unsigned char* data() { return ch; }
    const char* c_str() const { return reinterpret_cast<const char*>(ch); }
    // len never exceeds N; saying so lets the compiler see that copies stay in bounds.
    std::size_t size_bound() const { return len <= N ? len : N; }
    std::string_view view() const {
        return std::string_view(reinterpret_cast<const char*>(ch), size_bound());
    }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }

    // Appending cuts at N.
    text& operator+=(std::string_view s) {
        std::size_t room = N - len;
        std::size_t n = s.size() < room ? s.size() : room;
        if (n) std::memmove(ch + len, s.data(), n);
        len = static_cast<uint16_t>(len + n);
        ch[len] = 0;
        return *this;
    }
    text& operator+=(const char* s) { return *this += std::string_view(s); }
    template <std::size_t M>
    text& operator+=(const text<M>& o) {
        return *this += o.view();
    }
    text& operator+=(unsigned char c) {
        push_back(c);
        return *this;
    }
    text& operator+=(char c) {
        push_back(static_cast<unsigned char>(c));
        return *this;
    }
    void push_back(unsigned char c) {
        if (len < N) {
            ch[len++] = c;
            ch[len] = 0;
        }
    }
    void pop_back() {
        if (len) ch[--len] = 0;
    }

    // Positions are 0-based here; npos when absent.
    std::size_t find(std::string_view s, std::size_t from = 0) const {
        return view().find(s, from);
    }
    std::size_t find(char c, std::size_t from = 0) const { return view().find(c, from); }
    bool contains(std::string_view s) const { return find(s) != npos; }
    bool starts_with(std::string_view s) const { return view().substr(0, s.size()) == s; }
    bool ends_with(std::string_view s) const {
        return len >= s.size() && view().substr(len - s.size()) == s;
    }

    text substr(std::size_t pos, std::size_t count = npos) const {
        if (pos >= len) return text();
        return text(view().substr(pos, count));
    }
    void erase(std::size_t pos, std::size_t count = npos) {
        if (pos >= len) return;
        if (count > len - pos) count = len - pos;
        std::memmove(ch + pos, ch + pos + count, len - pos - count);
        len = static_cast<uint16_t>(len - count);
        ch[len] = 0;
    }
    // Inserts at pos; what is pushed past N is lost.
    void insert(std::size_t pos, std::string_view s) {
        if (pos > len) pos = len;
        const std::size_t n = s.size() < N - pos ? s.size() : N - pos;
        const std::size_t keep = len - pos < N - pos - n ? len - pos : N - pos - n;
        // s may be a view of this text itself: it is copied out before the text moves.
        unsigned char copy[N];
        if (n) std::memcpy(copy, s.data(), n);
        std::memmove(ch + pos + n, ch + pos, keep);
        if (n) std::memcpy(ch + pos, copy, n);
        len = static_cast<uint16_t>(pos + n + keep);
        ch[len] = 0;
    }
    void truncate(std::size_t n) {
        if (n < len) {
            len = static_cast<uint16_t>(n);
            ch[len] = 0;
        }
    }
    // Fills with c up to n characters (n is cut to N).
    void pad(std::size_t n, unsigned char c = ' ') {
        while (len < n && len < N) push_back(c);
    }

    friend bool operator==(const text& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const text& a, const char* b) { return a.view() == std::string_view(b); }
    template <std::size_t M>
    friend bool operator==(const text& a, const text<M>& b) {
        return a.view() == b.view();
    }
};

// a + b keeps the capacity of a.
template <std::size_t N>
text<N> operator+(text<N> a, std::string_view b) {
    a += b;
    return a;
}
template <std::size_t N>
text<N> operator+(text<N> a, const char* b) {
    a += b;
    return a;
}
template <std::size_t N, std::size_t M>
text<N> operator+(text<N> a, const text<M>& b) {
    a += b.view();
    return a;
}
template <std::size_t N>
text<N> operator+(text<N> a, char c) {
    a += c;
    return a;
}

using line_t = text<255>;  // a line of output
using msg_t = text<128>;  // macro values and message parameters
using name_t = text<50>;  // file names
// A name that the host gives (the command line, the environment, its folders, a drive's
// mapping) or one built from such a name is never cut short of what the host itself takes:
// cut, it would name another file. Names that PCBoard's files store keep their fields' widths.
constexpr std::size_t host_path_max = 4096;

// Such a name, held on the heap as long as it is: the door state and the file tables hold
// many and a node would otherwise carry a page for each. The same operations as a text.
class path_t {
  public:
    static constexpr std::size_t capacity = host_path_max;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    constexpr path_t() = default;
    path_t(const char* s) { set(s ? std::string_view(s) : std::string_view()); }
    path_t(std::string_view s) { set(s); }
    path_t(const std::string& s) { set(std::string_view(s)); }
    path_t(const unsigned char* p, std::size_t n) {
        set(std::string_view(reinterpret_cast<const char*>(p), n));
    }
    template <std::size_t M>
    path_t(const text<M>& o) {
        set(o.view());
    }
    path_t(const path_t& o) { set(o.view()); }
    constexpr path_t(path_t&& o) noexcept : p_(o.p_), len_(o.len_), room_(o.room_) {
        o.p_ = nullptr;
        o.len_ = o.room_ = 0;
    }
    constexpr ~path_t() { delete[] p_; }

    path_t& operator=(const path_t& o) {
        if (&o != this) set(o.view());
        return *this;
    }
    path_t& operator=(path_t&& o) noexcept {
        if (&o != this) {
            delete[] p_;
            p_ = o.p_;
            len_ = o.len_;
            room_ = o.room_;
            o.p_ = nullptr;
            o.len_ = o.room_ = 0;
        }
        return *this;
    }
    path_t& operator=(std::string_view s) {
        set(s);
        return *this;
    }
    path_t& operator=(const char* s) {
        set(s ? std::string_view(s) : std::string_view());
        return *this;
    }
    path_t& operator=(const std::string& s) {
        set(std::string_view(s));
        return *this;
    }
    template <std::size_t M>
    path_t& operator=(const text<M>& o) {
        set(o.view());
        return *this;
    }

    void set(std::string_view s) {
        if (s.size() > capacity) s = s.substr(0, capacity);
        if (s.size() > room_) {
            char* q = new char[s.size() + 1];
            if (!s.empty()) std::memcpy(q, s.data(), s.size());  // s may be a view of this name
            delete[] p_;
            p_ = q;
            room_ = static_cast<uint16_t>(s.size());
        } else if (!s.empty()) {
            std::memmove(p_, s.data(), s.size());
        }
        len_ = static_cast<uint16_t>(s.size());
        if (p_) p_[len_] = 0;
    }
    void clear() { truncate(0); }

    std::size_t size() const { return len_; }
    std::size_t length() const { return len_; }
    bool empty() const { return len_ == 0; }
    bool full() const { return len_ >= capacity; }
    unsigned char& operator[](std::size_t i) { return reinterpret_cast<unsigned char&>(p_[i]); }
    unsigned char operator[](std::size_t i) const {
        return p_ ? static_cast<unsigned char>(p_[i]) : 0;
    }
    unsigned char front() const { return len_ ? static_cast<unsigned char>(p_[0]) : 0; }
    unsigned char back() const { return len_ ? static_cast<unsigned char>(p_[len_ - 1]) : 0; }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(c_str()); }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(p_); }
    const char* c_str() const { return p_ ? p_ : ""; }
    std::string_view view() const { return std::string_view(c_str(), len_); }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }

    // Appending cuts at the capacity.
    path_t& operator+=(std::string_view s) {
        const std::size_t n = s.size() < capacity - len_ ? s.size() : capacity - len_;
        if (n == 0) return *this;
        if (len_ + n > room_) {
            const std::size_t room = len_ + n < 2 * room_ ? 2 * room_ : len_ + n;
            const std::size_t keep = room < capacity ? room : capacity;
            char* q = new char[keep + 1];
            if (len_) std::memcpy(q, p_, len_);
            std::memcpy(q + len_, s.data(), n);  // before p_ goes: s may be a view of it
            delete[] p_;
            p_ = q;
            room_ = static_cast<uint16_t>(keep);
        } else {
            std::memmove(p_ + len_, s.data(), n);
        }
        len_ = static_cast<uint16_t>(len_ + n);
        p_[len_] = 0;
        return *this;
    }
    path_t& operator+=(const char* s) { return *this += std::string_view(s); }
    path_t& operator+=(const path_t& o) { return *this += o.view(); }
    template <std::size_t M>
    path_t& operator+=(const text<M>& o) {
        return *this += o.view();
    }
    path_t& operator+=(unsigned char c) {
        push_back(c);
        return *this;
    }
    path_t& operator+=(char c) {
        push_back(static_cast<unsigned char>(c));
        return *this;
    }
    void push_back(unsigned char c) {
        const char one = static_cast<char>(c);
        *this += std::string_view(&one, 1);
    }
    void pop_back() {
        if (len_) p_[--len_] = 0;
    }

    std::size_t find(std::string_view s, std::size_t from = 0) const {
        return view().find(s, from);
    }
    std::size_t find(char c, std::size_t from = 0) const { return view().find(c, from); }
    bool contains(std::string_view s) const { return find(s) != npos; }
    bool starts_with(std::string_view s) const { return view().starts_with(s); }
    bool ends_with(std::string_view s) const { return view().ends_with(s); }

    path_t substr(std::size_t pos, std::size_t count = npos) const {
        if (pos >= len_) return path_t();
        return path_t(view().substr(pos, count));
    }
    void erase(std::size_t pos, std::size_t count = npos) {
        if (pos >= len_) return;
        if (count > len_ - pos) count = len_ - pos;
        std::memmove(p_ + pos, p_ + pos + count, len_ - pos - count);
        len_ = static_cast<uint16_t>(len_ - count);
        p_[len_] = 0;
    }
    // Inserts at pos; what is pushed past the capacity is lost.
    void insert(std::size_t pos, std::string_view s) {
        if (pos > len_) pos = len_;
        std::string whole(view().substr(0, pos));
        whole.append(s);  // a copy: s may be a view of this name
        whole.append(view().substr(pos));
        set(whole);
    }
    void truncate(std::size_t n) {
        if (n < len_) {
            len_ = static_cast<uint16_t>(n);
            p_[len_] = 0;
        }
    }
    void pad(std::size_t n, unsigned char c = ' ') {
        while (len_ < n && len_ < capacity) push_back(c);
    }

    friend bool operator==(const path_t& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const path_t& a, const char* b) {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const path_t& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const path_t& a, const path_t& b) { return a.view() == b.view(); }
    template <std::size_t M>
    friend bool operator==(const path_t& a, const text<M>& b) {
        return a.view() == b.view();
    }

  private:
    char* p_ = nullptr;  // len_ characters and a zero byte; none while nothing was ever held
    uint16_t len_ = 0;
    uint16_t room_ = 0;  // characters p_ holds
};

inline path_t operator+(path_t a, std::string_view b) {
    a += b;
    return a;
}
inline path_t operator+(path_t a, const char* b) {
    a += b;
    return a;
}
inline path_t operator+(path_t a, const path_t& b) {
    a += b.view();
    return a;
}
template <std::size_t M>
path_t operator+(path_t a, const text<M>& b) {
    a += b.view();
    return a;
}
inline path_t operator+(path_t a, char c) {
    a += c;
    return a;
}
using seq_t = text<30>;  // colour sequences

// A one-byte text from a byte of the PC character set.
inline std::string_view byte_view(const unsigned char& c) {
    return std::string_view(reinterpret_cast<const char*>(&c), 1);
}

// Little-endian fields of PCBoard's binary images.
inline uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t get_i16(const uint8_t* p) { return static_cast<int16_t>(get_u16(p)); }
inline void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_i16(uint8_t* p, int16_t v) { put_u16(p, static_cast<uint16_t>(v)); }
// A fixed-width character field as a view.
inline std::string_view field_view(const uint8_t* p, std::size_t n) {
    return std::string_view(reinterpret_cast<const char*>(p), n);
}
// Writes s into a fixed-width field, blank-filled.
constexpr void put_field(uint8_t* p, std::size_t n, std::string_view s) {
    for (std::size_t i = 0; i < n; ++i) p[i] = i < s.size() ? static_cast<uint8_t>(s[i]) : ' ';
}

}  // namespace vextra
