// Program end, run-time errors and the end-of-program chain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <stdexcept>

#include <vextra/platform/process.h>

using namespace vextra;

namespace {

class Process : public ::testing::Test {
  protected:
    void SetUp() override {
        set_program_end_hook([](int code) { throw program_ended{code}; });
        set_exit_proc(nullptr);
        reset_runtime_error();
    }
    void TearDown() override {
        set_program_end_hook({});
        set_exit_proc(nullptr);
        reset_runtime_error();
    }
};

int ended_with(void (*fn)()) {
    try {
        fn();
    } catch (const program_ended& e) {
        return e.code;
    }
    return -1;
}

TEST_F(Process, ProgramEndGoesThroughTheHook) {
    EXPECT_EQ(ended_with([] { program_end(0); }), 0);
    EXPECT_EQ(ended_with([] { program_end(99); }), 99);
}

TEST_F(Process, AHookThatReturnsStillEndsTheProgram) {
    set_program_end_hook([](int) {});
    EXPECT_EXIT(program_end(5), ::testing::ExitedWithCode(5), "");
}

// The way a door's end-of-program procedure works: it puts the previous one back, looks
// at the pending error and ends the program itself when there is one.
exit_proc_t previous_proc = nullptr;
uint16_t seen_number = 0;
uint32_t seen_address = 0;
void door_exit_proc() {
    set_exit_proc(previous_proc);
    if (!runtime_error_pending()) return;
    seen_number = runtime_error_number();
    seen_address = runtime_error_address();
    clear_runtime_error_address();
    program_end(99);
}
void earlier_proc() { std::fputs("earlier proc ran\n", stderr); }

int main_bad_alloc(int, char**) { throw std::bad_alloc(); }
int main_io_error(int, char**) { run_time_error(106); }
int main_std_exception(int, char**) { throw std::out_of_range("x"); }

TEST_F(Process, RunTimeErrorsReachTheChainAsPendingErrors) {
    struct {
        int (*fn)(int, char**);
        uint16_t number;
    } cases[] = {
        {main_bad_alloc, 203},
        {main_io_error, 106},
        {main_std_exception, 217},
    };
    for (const auto& c : cases) {
        reset_runtime_error();
        previous_proc = earlier_proc;
        set_exit_proc(door_exit_proc);
        seen_number = 0;
        int code = -1;
        try {
            platform_main(c.fn, 0, nullptr);
        } catch (const program_ended& e) {
            code = e.code;
        }
        EXPECT_EQ(code, 99);
        EXPECT_EQ(seen_number, c.number);
        EXPECT_TRUE(runtime_error_pending());
        EXPECT_EQ(runtime_error_address(), 0u);  // cleared by the procedure
        EXPECT_EQ(get_exit_proc(), earlier_proc);  // it ran once and unhooked itself
    }
}

// Not inlined: each must be one place in the code, called from two.
[[gnu::noinline]] int raise_here() {
    try {
        run_time_error(204);
    } catch (const runtime_error_exc& e) {
        return static_cast<int>(e.address);
    }
}
[[gnu::noinline]] int raise_there() {
    try {
        run_time_error(205);
    } catch (const runtime_error_exc& e) {
        return static_cast<int>(e.address);
    }
}

TEST_F(Process, CodeAddressNamesThePlaceOfTheError) {
    EXPECT_EQ(raise_here(), raise_here());
    EXPECT_NE(raise_here(), raise_there());
}

TEST_F(Process, ARunTimeErrorNobodyHandlesIsReportedWithExitCode99) {
    set_program_end_hook({});
    previous_proc = nullptr;
    EXPECT_EXIT(platform_main(main_io_error, 0, nullptr), ::testing::ExitedWithCode(99),
                "^Runtime error 106 at [0-9A-F]{4}:[0-9A-F]{4}\n$");
    // A procedure that clears the address without ending the program silences the report.
    set_exit_proc([] { clear_runtime_error_address(); });
    EXPECT_EXIT(platform_main(main_bad_alloc, 0, nullptr), ::testing::ExitedWithCode(99),
                ::testing::Not(::testing::HasSubstr("Runtime error")));
    // fatal_error in the chain ends the program with its own code; the rest of the chain runs.
    previous_proc = earlier_proc;
    set_exit_proc(door_exit_proc);
    EXPECT_EXIT(platform_main(main_bad_alloc, 0, nullptr), ::testing::ExitedWithCode(99),
                "^earlier proc ran\n$");
}

int main_normal(int, char**) {
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    if (sa.sa_handler != SIG_IGN) return 4;  // a hung-up caller must not kill the door
    if (::raise(SIGINT) != 0) return 5;  // nor Ctrl-C before a break handler is set
    return 3;
}

TEST_F(Process, NormalEndRunsTheChainAndKeepsMainsCode) {
    set_program_end_hook({});
    set_exit_proc(earlier_proc);
    EXPECT_EXIT(
        {
            ::signal(SIGINT, SIG_DFL);
            platform_main(main_normal, 0, nullptr);
        },
        ::testing::ExitedWithCode(3), "^earlier proc ran\n$");
    // Ending through program_end runs the chain as well.
    EXPECT_EXIT(program_end(7), ::testing::ExitedWithCode(7), "^earlier proc ran\n$");
}

}  // namespace
