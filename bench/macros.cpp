// Cost of expanding one line of output: plain text, text with an "@" but no token, and
// lines with the colour and information tokens a ratio door shows.
#include <benchmark/benchmark.h>

#include <vextra/display/macros.h>
#include <vextra/state/door_state.h>
#include <vextra/lifecycle/startup.h>
#include <vextra/platform/clock.h>
#include <vextra/platform/crt.h>
#include <vextra/platform/crt_seam.h>
#include <vextra/support/convert.h>
#include <vextra/state/door_state_impl.h>

using namespace vextra;

namespace {

void set_up_caller() {
    connect_rooms();
    reset_door_state();
    crt_test_mode(25);
    clock_set_fixed(2026, 12, 22, 10, 0, 0);
    door.ansi_graphics = true;
    door.first_name = "JOHN";
    door.full_name = "JOHN DOE";
    door.security_level = 20;
    put_i16(door.pcbsys_image + SYS_KBYTE_LIMIT, 1500);
    put_field(door.user_rec + USER_LAST_DATE_ON, 6, "261221");
    real_to_mbf8(1234567.0, door.user_rec + USER_DAY_BYTES);
}

void expand_line(benchmark::State& state, const char* line) {
    set_up_caller();
    const text<255> source = line;
    for (auto _ : state) {
        text<255> t = source;
        expand_macros(t);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_plain_line(benchmark::State& state) {
    expand_line(state,
                "Your download allowance is worked out from your upload and download ratio.");
}
void BM_at_sign_no_token(benchmark::State& state) {
    expand_line(state,
                "Questions about your ratio? Write to sysop@kilo.example.org or page the sysop.");
}
void BM_one_colour(benchmark::State& state) {
    expand_line(state, "$GREEN$Your download allowance is worked out from your ratio.");
}
void BM_ratio_door_line(benchmark::State& state) {
    expand_line(
        state,
        "$WHITE$@USER@$GREEN$, level $YELLOW$@SECURITY@$GREEN$: $CYAN$@BYTELIMIT@$GREEN$ today, "
        "$CYAN$@DAYBYTES@$GREEN$ taken, last on @LASTDATEON@");
}
void BM_xcode_line(benchmark::State& state) {
    expand_line(state, "@X1FKilomark@X07 ratio door @X0Eready@X07 for @X0B@FIRST@@X07");
}

BENCHMARK(BM_plain_line);
BENCHMARK(BM_at_sign_no_token);
BENCHMARK(BM_one_colour);
BENCHMARK(BM_ratio_door_line);
BENCHMARK(BM_xcode_line);

}  // namespace

BENCHMARK_MAIN();
