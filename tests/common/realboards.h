// The real PCBoard files of live boards that some tests read (the KILOMARK_REALBOARDS
// setting, by default ../shared/realboards beside the source). A clone without them still
// runs the suite: those tests skip, unless the build requires them (CI does).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#ifndef KILOMARK_REALBOARDS
#define KILOMARK_REALBOARDS ""
#endif
#ifndef KILOMARK_REQUIRE_REALBOARDS
#define KILOMARK_REQUIRE_REALBOARDS 0
#endif

namespace fixture {

// The real boards' folder, or an empty path when it is not there.
inline std::filesystem::path find_realboards() {
    const std::filesystem::path dir = KILOMARK_REALBOARDS;
    std::error_code ec;
    return !dir.empty() && std::filesystem::is_directory(dir / "saltair", ec)
               ? dir
               : std::filesystem::path();
}

}  // namespace fixture

// Declares `name` as the real boards' folder; without them the test skips (or fails, in a
// build that requires them) and the rest of it does not run.
#define REALBOARDS_OR_SKIP(name)                                                              \
    const std::filesystem::path name = fixture::find_realboards();                            \
    if (name.empty()) {                                                                       \
        if (KILOMARK_REQUIRE_REALBOARDS)                                                      \
            FAIL() << "the real boards are required and not at \"" KILOMARK_REALBOARDS "\"";  \
        else                                                                                  \
            GTEST_SKIP() << "no real boards at \"" KILOMARK_REALBOARDS                        \
                            "\" (set KILOMARK_REALBOARDS when configuring to run this test)"; \
    }                                                                                         \
    static_assert(true)
