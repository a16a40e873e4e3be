// Line and record reading of the support library: a long line file read with
// read_text_line (128-byte and 8704-byte buffers), and a record file stepped backward.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <vextra/support/dosfile.h>
#include <vextra/support/textfile.h>

using namespace vextra;

namespace {

std::string make_dir() {
    char tmpl[] = "/tmp/benchsupXXXXXX";
    return ::mkdtemp(tmpl) ? std::string(tmpl) : std::string("/tmp");
}

const std::string& bench_dir() {
    static std::string d = make_dir();
    return d;
}

std::string lines_file() {
    std::string p = bench_dir() + "/LINES.TXT";
    static bool made = false;
    if (!made) {
        FILE* f = std::fopen(p.c_str(), "wb");
        for (int i = 0; i < 10000; ++i)
            std::fprintf(f, "line %d of a display file with some text on it\r\n", i);
        std::fclose(f);
        made = true;
    }
    return p;
}

void BM_read_text_line(benchmark::State& state) {
    std::string p = lines_file();
    uint16_t bufsize = static_cast<uint16_t>(state.range(0));
    int64_t lines = 0;
    for (auto _ : state) {
        text_file f;
        text_assign(f, p);
        unsigned char* buf = nullptr;
        if (bufsize > 128) {
            dos_getmem(buf, bufsize);
            text_set_buffer(f, buf, bufsize);
        }
        text_reset(f);
        text<255> line;
        while (true) {
            read_text_line(f, line);
            if (line.len == 1 && line.ch[0] == 26) break;
            ++lines;
        }
        text_close(f);
        release_dosmem(buf);
    }
    state.SetItemsProcessed(lines);
}
BENCHMARK(BM_read_text_line)->Arg(128)->Arg(8704);

void BM_rf_read_backward(benchmark::State& state) {
    std::string p = bench_dir() + "/NODES.DAT";
    {
        FILE* f = std::fopen(p.c_str(), "wb");
        std::string rec(128, 'n');
        for (int i = 0; i < 2000; ++i) std::fwrite(rec.data(), 1, rec.size(), f);
        std::fclose(f);
    }
    int64_t records = 0;
    for (auto _ : state) {
        rec_file f;
        rf_open(f, p, static_cast<uint16_t>(state.range(0)), 128);
        unsigned char rec[128];
        for (int r = 1999; r >= 0; --r) {
            rf_seek(f, static_cast<uint16_t>(r));
            rf_read(f, rec);
            ++records;
        }
        rf_close(f);
    }
    state.SetItemsProcessed(records);
}
BENCHMARK(BM_rf_read_backward)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
