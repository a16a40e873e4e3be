// Host lines: the line side of COM1..COM4. The environment variable COMn names it: a device
// path (a tty or a pseudo-terminal), "stdio", "fd:N" (an inherited tty or connected socket)
// or "listen:[HOST:]PORT" (one TCP connection); without it, /dev/ttyS(n-1). COMn_CHARSET says
// what the caller's terminal shows: CP437 (the default), or UTF-8, for which the PC characters
// go out as their glyphs and typed characters come back as PC characters.
// Every operation is non-blocking except waiting for the connection of listen:.
#pragma once
#include <cstdint>
#include <poll.h>

namespace vextra {

// Opens the line of COMn (1..4) unless done already; false when there is no line. A line that
// cannot be opened (no such descriptor or path, no permission, neither a terminal nor a
// socket) stays absent, with no carrier, and hostline_open_failed says why.
bool hostline_open(int com);
// The setting of COMn that gave no line and the host's reason; false when it opened, or was
// never asked for. The texts stay until the line is closed.
struct hostline_failure {
    const char* setting;
    const char* reason;
};
bool hostline_open_failed(int com, hostline_failure* why);
// Uses the given descriptors as the line of COMn (tests, hosts that hand over a caller).
// A tty is put in raw mode; the descriptors are not closed by the platform.
void hostline_attach(int com, int rfd, int wfd, bool telnet);
bool hostline_present(int com);  // opened and usable, hung up or not
bool hostline_hung_up(int com);  // the other side is gone: carrier lost
// A serial device: DTR, RTS, DCD and CTS are real modem lines (a pseudo-terminal, stdio and
// a socket have none).
bool hostline_is_serial(int com);

// The rate of lines that have none of their own (pseudo-terminals, stdio, sockets, pipes),
// in bits per second; a serial device keeps the rate it was set to.
constexpr int line_default_bps = 115200;
int hostline_bps(int com);
// The caller's screen height as the line tells it: the window of a tty or pseudo-terminal,
// or what a telnet client last said (NAWS); 0 when the line does not say.
int hostline_rows(int com);

// The data of up to max characters of the line; 0 when none waits. On a telnet line the
// commands among them are answered and taken out, so fewer bytes may come than characters
// passed: line_chars, when given, says how many characters the line used (data and
// commands), the measure of its time. The host is read, in one large chunk, only when the
// characters read before have all been taken.
int hostline_read(int com, uint8_t* buf, int max, int* line_chars = nullptr);
int hostline_buffered(int com);  // characters read from the host and not yet taken
// Offers len bytes; returns how many the line took. A hung-up or absent line takes all.
// What is taken gathers and goes to the host in large writes (see hostline_flush).
int hostline_write(int com, const uint8_t* buf, int len);

namespace hostline_detail {
// The gathered bytes of a line: [head, next) waits for the host. A plain line that is there
// and below the mark where the host is written takes a byte at next while next < stop;
// otherwise stop == next and hostline_write decides.
struct lane {
    uint8_t* head;
    uint8_t* next;
    uint8_t* stop;
    bool live;  // there and not hung up
};
extern lane lanes[4];
}  // namespace hostline_detail

// The usual byte of a sender, taken without more to decide; false: offer it to hostline_write.
inline bool hostline_put_byte(int com, uint8_t byte) {
    hostline_detail::lane& l = hostline_detail::lanes[com - 1];
    if (l.next == l.stop) return false;
    *l.next++ = byte;
    return true;
}

// Bytes taken and not yet written to the host (COMn, 1..4).
inline bool hostline_output_pending(int com) {
    const hostline_detail::lane& l = hostline_detail::lanes[com - 1];
    return l.live && l.next != l.head;
}
bool hostline_output_full(int com);  // the host holds the line back: it takes no more
// Writes what has gathered, as far as the host takes it now (the program is about to wait,
// read from the line, run another program or end). True when some of it went.
bool hostline_flush(int com);
bool hostline_flush_all();
// On: transmitted bytes only gather; off: what gathered goes to the host.
void hostline_batch(bool on);
// The modem inputs as MSR bits 4-7 (CTS, DSR, RI, DCD).
uint8_t hostline_inputs(int com);
// DTR and RTS as the UART drives them. On a socket, DTR falling closes the connection.
void hostline_set_outputs(int com, bool dtr, bool rts);

// The waiting point: the descriptor and events to wait for (0 when none), and what came back.
int hostline_poll_fd(int com, bool want_read, bool want_write, struct pollfd* out);
void hostline_poll_done(int com, short revents);

// At the end of the program: the door's own connections (listen:) close lingering.
void hostline_end_all();
// Puts every line handed over cooked back as it was (runs at exit as well).
void hostline_restore_all();
// Restores and closes every line (what the platform opened), leaving all absent and unopened.
void hostline_close_all();

}  // namespace vextra
