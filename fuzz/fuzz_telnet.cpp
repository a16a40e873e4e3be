// The telnet layer: anything a client sends is decoded with bounded replies; and the
// encoder's output decodes back to the bytes sent.
#include <cstdlib>
#include <string>

#include <vextra/platform/telnet.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vextra::telnet_state t;
    std::string out;
    vextra::telnet_start(t, out);
    std::string replies;
    std::string decoded(size, '\0');
    vextra::telnet_decode(t, data, static_cast<int>(size),
                          reinterpret_cast<uint8_t*>(decoded.data()), replies);

    // Round trip: the door's encoding of the bytes, read by a door's decoder in binary mode.
    vextra::telnet_state enc, dec;
    std::string ignored;
    vextra::telnet_start(enc, ignored);
    vextra::telnet_start(dec, ignored);
    enc.us[vextra::TN_OPT_BINARY] = vextra::TN_YES;
    std::string wire;
    for (size_t i = 0; i < size; ++i) {
        uint8_t b[3];
        const int n = vextra::telnet_encode_byte(enc, data[i], b);
        wire.append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    }
    std::string back(wire.size() + 1, '\0');
    const int got = vextra::telnet_decode(dec, reinterpret_cast<const uint8_t*>(wire.data()),
                                          static_cast<int>(wire.size()),
                                          reinterpret_cast<uint8_t*>(back.data()), ignored);
    back.resize(static_cast<size_t>(got));
    // A CR followed by NUL or LF is one line end for the door: compare with that rule.
    std::string want;
    bool after_cr = false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (after_cr && (b == 0 || b == 10)) {
            after_cr = false;
            continue;
        }
        after_cr = b == 13;
        want.push_back(static_cast<char>(b));
    }
    if (back != want) std::abort();
    return 0;
}
