// The local screen's escape interpreter: any bytes, in pieces of any size.
#include <vextra/display/console.h>
#include "fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fresh_door();
    std::string_view s(reinterpret_cast<const char*>(data), size);
    // The first byte chooses how the text is cut: sequences cut between writes must hold.
    const std::size_t piece = size ? 1 + data[0] % 17 : 1;
    while (!s.empty()) {
        const std::size_t n = s.size() < piece ? s.size() : piece;
        vextra::local_write(s.substr(0, n));
        s.remove_prefix(n);
    }
    return 0;
}
