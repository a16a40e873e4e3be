// The conversions: an MBF double read and written again keeps its bytes; numbers and reals
// read from text never fail unsafely.
#include <cstdlib>
#include <cstring>

#include <vextra/support/convert.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 8) {
        uint8_t back[8];
        const vextra::real r = vextra::mbf8_to_real(data);
        vextra::real_to_mbf8(r, back);
        // The system's real has a 39-bit fraction: the two low bytes of the file's 8-byte form
        // are not kept (they come back zero). A value whose low bytes are zero keeps every
        // byte; an exponent of 0 is zero whatever the other bytes hold.
        if (data[7] != 0 && data[0] == 0 && data[1] == 0 && std::memcmp(back, data, 8) != 0)
            std::abort();
        vextra::mbf8_to_long(data);
        vextra::mbf4_to_real(data);
        vextra::mbf4_to_text(data);
        vextra::bytes_to_k_text(data);
    }
    const std::string_view s(reinterpret_cast<const char*>(data), size > 300 ? 300 : size);
    vextra::real r = 0;
    vextra::read_real(s, &r);
    vextra::text_to_int(s);
    return 0;
}
