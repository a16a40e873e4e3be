// Shared set-up of the support tests: a temporary folder, a fixed clock and the message
// channel captured.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <vextra/platform/clock.h>
#include <vextra/platform/dos.h>
#include <vextra/platform/process.h>
#include <vextra/support/dosfile.h>
#include "tests/common/scratch_dir.h"

using namespace vextra;

inline std::string& captured_messages() {
    static std::string s;
    return s;
}
inline void capture_sink(std::string_view s) { captured_messages().append(s); }

inline std::string read_host(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_host(const std::string& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary);
    f << s;
}

inline int64_t host_size(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// Milliseconds the fixed clock has moved since a reading, across midnight too.
inline int64_t clock_now_ms() {
    dos_time t = dos_get_time();
    return ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + t.hundredths * 10;
}

class SupportFiles : public ::testing::Test {
  protected:
    fixture::scratch_dir scratch;
    std::string dir = scratch.str();
    void SetUp() override {
        // Ten seconds after midnight: the tick count is far from its 16-bit wrap.
        clock_set_fixed(2026, 3, 4, 0, 0, 10);
        captured_messages().clear();
        set_message_sink(capture_sink);
        retry_count = 5;
        dosfile_set_debug(false);
        set_program_end_hook([](int code) { throw program_ended{code}; });
    }
    void TearDown() override {
        set_program_end_hook({});
        set_message_sink(nullptr);
        clock_use_host();
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string messages() const { return captured_messages(); }
};
