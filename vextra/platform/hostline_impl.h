// Between the host line's own files: the line record and its gathered output (hostline.cpp),
// ttys and pseudo-terminals (hostline_tty.cpp), sockets and telnet (hostline_socket.cpp),
// and the door's own connections, listen: (hostline_listen.cpp) and connect:
// (hostline_connect.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <termios.h>

#include <vextra/platform/hostline.h>
#include <vextra/platform/telnet.h>

namespace vextra::hostline_impl {

// A line's buffer of wire bytes, not filled with anything when it is made: only the part that
// output reaches is ever touched, so an idle line's buffer costs the pages it used.
struct byte_store {
    uint8_t* bytes = nullptr;
    size_t length = 0;
    std::unique_ptr<uint8_t[]> grown;  // the heap's bytes of a store that outgrew the line's own
    uint8_t* data() const { return bytes; }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }
    static byte_store at(uint8_t* p, size_t n) { return {p, n, nullptr}; }
    static byte_store of_size(size_t n) {
        std::unique_ptr<uint8_t[]> p(new uint8_t[n]);
        uint8_t* b = p.get();
        return {b, n, std::move(p)};
    }
};

struct host_line {
    bool tried;  // opening was attempted (lazily, once)
    bool present;  // descriptors in use
    bool hung_up;  // carrier lost; the descriptors are no longer waited on
    bool eof;  // nothing more will ever be read
    int rfd, wfd;
    bool owned;  // opened (or inherited through fd:N) by us: closed by us
    bool socket, telnet;
    bool modem_lines;  // TIOCMGET works on the device
    bool dtr, rts;
    bool saved_tio_valid;
    struct termios saved_tio;
    int saved_rfl, saved_wfl;  // file status flags before O_NONBLOCK; -1 when untouched
    bool linger;  // our own connection (listen:): a lingering close at the end
    int bps;  // the line's rate: a serial device's own, else line_default_bps
    telnet_state tn;
    byte_store store;  // holds the wire bytes taken and not yet written (see lane)
    bool blocked;  // the host took no more at the last write: wait until it can
    bool utf8;  // the caller's terminal speaks UTF-8 (COMn_CHARSET)
    uint8_t u8_need, u8_len;  // a UTF-8 character from the caller: bytes still to come, in all
    uint32_t u8_code;
    int in_at, in_len;  // of its input (line_input)
};

// The record starts as zeros: a line that is not used costs the program no page.
extern host_line lines[4];

// Bytes taken from the host, as they came (telnet's commands still in), that the line has
// not delivered yet. The host is read only when this is empty, so the rest waits in the
// kernel, which pushes back on the caller. Apart from the records: touched only by input.
constexpr size_t input_size = 4096;
extern uint8_t line_inputs[4][input_size];
inline uint8_t* line_input(const host_line& l) { return line_inputs[&l - lines]; }

// What the transmitter sends gathers in the line's buffer and goes to the host in large
// writes: once it holds flush_at bytes, and whenever the program waits, reads from the line,
// runs another program or ends (hostline_flush_all). A host that takes only part of it holds
// the rest back; once batch_limit bytes wait, the line takes no more and the transmitter is
// held with it, as a slow reader holds back a real line. batching (tests) gathers without
// writing at flush_at.
extern bool batching;
constexpr size_t flush_at = 8192;
constexpr size_t batch_limit = 16384;

// The gathered output (hostline.cpp).
size_t pending_size(const host_line& l);
bool pending_empty(const host_line& l);
void pending_append(host_line& l, const void* bytes, size_t count);
bool flush_pending(host_line& l);  // false while some of it is still waiting
void sync_lane(host_line& l);  // after every change of the line's state

void install_handlers();
void hang_up(host_line& l);
void fail(int com, const std::string& what, const std::string& why);
// What a descriptor is, for a report: "a regular file", "a pipe"...
std::string kind_of(int fd);
int64_t monotonic_ms();

// Ttys and pseudo-terminals (hostline_tty.cpp).
void make_raw(host_line& l);
int speed_bps(speed_t s);  // 0 for a code not in the table
// A device path opened for the line, a terminal; -1 (reported) when it cannot be.
int open_device(int com, const std::string& path);

// The line's character set (hostline_charset.cpp). COMn_CHARSET: CP437 (or unset) or UTF-8;
// false for any other value, *value then the setting as given.
bool charset_setting(int com, bool* utf8, std::string* value = nullptr);
int utf8_encode(uint8_t ch, uint8_t out[3]);  // a PC character as the caller's glyph: 1 to 3
// The PC characters of n bytes the caller typed in UTF-8 (out may be in): a character CP437
// lacks, or a malformed one, is dropped.
int utf8_take(host_line& l, const uint8_t* in, int n, uint8_t* out);

// Sockets and telnet (hostline_socket.cpp).
bool is_socket(int fd);
void setup_socket(host_line& l);  // after the descriptors are set: options, telnet's offers
// The data bytes of n wire bytes into data (room for n); the client's requests answered.
int telnet_take(host_line& l, const uint8_t* wire, int n, uint8_t* data);
ssize_t put(const host_line& l, const void* buf, size_t n);
void close_connection(host_line& l);  // flushes, ends the connection and lets ours go
// "[HOST:]PORT", the host perhaps in brackets (an IPv6 address): no colon is a port alone.
void split_host_port(const std::string& name, std::string& host, std::string& port);

// The door's own connections: listen:[HOST:]PORT and connect:HOST:PORT (the part after the
// colon); -1 (reported) when none is made.
int accept_one(int com, const std::string& line_name);
int connect_one(int com, const std::string& line_name);

}  // namespace vextra::hostline_impl
