// Telnet on a socket line: the door's side of the negotiation, command removal from input
// and IAC doubling on output. The parser state survives across reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vextra {

// clang-format off
enum : uint8_t {
    TN_IAC = 255, TN_DONT = 254, TN_DO = 253, TN_WONT = 252, TN_WILL = 251,
    TN_SB = 250, TN_GA = 249, TN_AYT = 246, TN_SE = 240, TN_NOP = 241,
    TN_OPT_BINARY = 0, TN_OPT_ECHO = 1, TN_OPT_SGA = 3, TN_OPT_NAWS = 31,
};
// clang-format on

// Option states: off, on, or asked for and not yet answered.
enum : uint8_t { TN_NO = 0, TN_YES = 1, TN_WANTYES = 2 };

struct telnet_state {
    uint8_t mode;  // parser state
    uint8_t verb;  // WILL/WONT/DO/DONT waiting for its option
    bool after_cr;  // the last data byte was CR: a NUL or LF after it is dropped
    bool cr_sent;  // the last byte sent was a CR outside binary: NUL or LF comes next
    uint8_t us[256];  // options on our side (WILL)
    uint8_t him[256];  // options on the client's side (DO)
    // Refusals already sent: a client asking again for the same option is not answered
    // again, so a client that asks for ever and never reads piles up nothing.
    bool told_wont[256];
    bool told_dont[256];
    // The subnegotiation being read: its option and first data bytes (IAC undoubled).
    uint8_t sb[5];
    uint8_t sb_len;  // bytes of it so far; past sizeof sb it is too long to be one we read
    // The client's window as its last NAWS gave it; 0 until one came.
    uint16_t naws_cols, naws_rows;
};

// At most this much of unsent replies is kept: further replies are dropped.
constexpr std::size_t TN_REPLY_LIMIT = 1024;

// Resets the state and appends the opening offers (WILL ECHO, WILL SUPPRESS-GO-AHEAD,
// WILL BINARY, DO BINARY, DO NAWS: the client's window size, for a door that pages by it)
// to out.
void telnet_start(telnet_state& t, std::string& out);

// Takes n bytes from the wire; writes the data bytes to data (at most n) and returns
// how many; answers to the client's requests are appended to replies.
int telnet_decode(telnet_state& t, const uint8_t* wire, int n, uint8_t* data, std::string& replies);

// The wire form of the next data byte sent: IAC doubled, and while the client has not
// agreed to binary, a CR that no LF follows is followed by NUL (sent with the byte after it).
// Returns 1 to 3 bytes in out.
int telnet_encode_byte(telnet_state& t, uint8_t byte, uint8_t out[3]);

}  // namespace vextra
