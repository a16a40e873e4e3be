// The whole door in one process on a fuzzed board, with the write-back rules checked: after
// a fatal failure nothing is written back; otherwise USERS keeps its size and only the
// caller's record changes, and in it only the fields the door may change; PCBOARD.SYS
// changes only where the door may change it, and never in a LOCAL run; the caller log holds
// no control character but the line ends, whatever the caller's name, city, phone numbers
// and comments hold. The board's paths are forced into the temporary folder; every COMn is
// /dev/null.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/kilomark.h"
#include <vextra/control/timelimit.h>
#include <vextra/extras/nodes.h>
#include "fuzz/fuzz_env.h"
#include <vextra/platform/process.h>
#include <vextra/platform/uart.h>
#include <vextra/control/timelimit_impl.h>
#include <vextra/extras/nodes_impl.h>

namespace {

std::string read_back(const std::string& name) {
    std::ifstream in(fuzz::folder() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// PCBOARD.DAT with its path lines pointing into the folder. No other line may lead out of
// it: no host path ("/"), no drive but C:, and lines short enough that the reader counts
// them as they are counted here.
std::string forced_paths(std::string_view dat) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : dat) {
        if (c == '\n' || line.size() == 200) {
            lines.push_back(line);
            line.clear();
        }
        if (c == '\n') continue;
        // A Ctrl-Z ends a line for the reader as a line end does: kept out, so that the
        // lines are counted alike.
        line.push_back(c == '/' || c == ':' || c == 26 ? '_' : c);
    }
    lines.push_back(line);
    const std::pair<std::size_t, const char*> paths[] = {{29, "C:\\USERS"}, {30, "C:\\CALLER"},
                                                         {32, "C:\\PWRD"},  {33, "C:\\FSEC"},
                                                         {41, "C:\\NODES"}, {47, "C:\\LOGOFF"}};
    for (const auto& [n, p] : paths)
        if (lines.size() >= n) lines[n - 1] = p;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The bytes of the caller's record the door may change: day_bytes, security, and at
// logoff last_date_on, last_time_on and day_minutes.
bool may_change(std::size_t at) {
    return (at >= 115 && at < 123) || at == 107 || (at >= 87 && at < 98) || at == 183 || at == 184;
}

// The text a caller chose, laid over the name fields of PCBOARD.SYS and of the caller's
// USERS record (name, city, phone numbers, comments), where the files are long enough.
void overlay_caller_text(std::string& sys, std::string& users, std::string_view typed) {
    if (typed.empty()) return;
    auto lay = [&](std::string& file, std::size_t at, std::size_t width) {
        for (std::size_t i = 0; i < width && at + i < file.size(); ++i)
            file[at + i] = typed[i % typed.size()];
    };
    lay(sys, vextra::SYS_FIRST_NAME, 15);
    lay(sys, vextra::SYS_FULL_NAME, 25);
    const std::size_t rec = sys.size() > 24
                                ? static_cast<std::size_t>(static_cast<uint8_t>(sys[23]) |
                                                           static_cast<uint8_t>(sys[24]) << 8)
                                : 1;
    for (std::size_t r : {std::size_t(1), rec}) {
        if (r == 0) continue;
        const std::size_t base = (r - 1) * 400;
        const std::pair<int, std::size_t> fields[] = {{0, 25},
                                                      {vextra::USER_CITY, 24},
                                                      {vextra::USER_DATA_PHONE, 13},
                                                      {vextra::USER_HOME_PHONE, 13},
                                                      {vextra::USER_COMMENT1, 30},
                                                      {vextra::USER_COMMENT2, 30}};
        for (const auto& [at, width] : fields)
            lay(users, base + static_cast<std::size_t>(at), width);
    }
}

[[noreturn]] void broken(const char* rule, const std::string& detail) {
    std::fprintf(stderr, "write-back rule broken: %s %s\n", rule, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::fresh_door();
    vextra::timelimit_reset();
    vextra::nodes_reset();
    vextra::uart_reset_bus();
    const bool local = data[0] & 1;
    std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    // Five files, in order, cut at each "\xfe\xfe": PCBOARD.DAT, PCBOARD.SYS, USERS, the
    // door's configuration, the security-level file; then the text a caller typed.
    std::string_view part[6];
    for (int i = 0; i < 6; ++i) {
        const std::size_t cut = all.find("\xfe\xfe");
        part[i] = all.substr(0, cut);
        all = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 2);
    }
    std::string sys_in(part[1]), users_in(part[2]);
    overlay_caller_text(sys_in, users_in, part[5]);
    fuzz::write("PCBOARD.DAT", forced_paths(part[0]));
    fuzz::write("PCBOARD.SYS", sys_in);
    fuzz::write("USERS", users_in);
    fuzz::write("KILOMARK.CFG", part[3]);
    fuzz::write("PWRD", part[4]);
    std::remove((fuzz::folder() / "CALLER").c_str());
    const std::string users = read_back("USERS"), sys = read_back("PCBOARD.SYS");

    char prog[] = "kilomark", cfg[] = "C:\\KILOMARK.CFG", dir[] = "C:\\", loc[] = "LOCAL";
    char* argv[] = {prog, cfg, dir, loc, nullptr};
    const int code = fuzz::run([&] { vextra::platform_main(kilomark_main, local ? 4 : 3, argv); });

    const std::string users_after = read_back("USERS"), sys_after = read_back("PCBOARD.SYS");
    for (const char c : read_back("CALLER"))
        if ((static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n') || c == 127)
            broken("control character in the caller log", read_back("CALLER"));
    if (code != 0) {
        if (users_after != users || sys_after != sys)  // a fatal end writes nothing back
            broken("written back after a fatal end", read_back("$door.err"));
        return 0;
    }
    if (users_after.size() != users.size()) broken("USERS changed its size", "");
    // PCBOARD.SYS: untouched by a LOCAL run; otherwise only the caller part (blanked at a
    // logoff, time left), the sysop's next-call switch and the conference word may change.
    if (local && sys_after != sys) broken("PCBOARD.SYS written by a LOCAL run", "");
    if (!local) {
        // The door carries the first 1000 bytes after the record, so a longer file comes back
        // cut after byte 1143 and any other keeps its size.
        const std::size_t kept = std::min<std::size_t>(sys.size(), 1144);
        if (sys_after.size() != kept) broken("PCBOARD.SYS changed its size", "");
        for (std::size_t i = 0; i < kept; ++i)
            if (sys[i] != sys_after[i] && !(i >= 8 && i < 128) && i != 142 && i != 143)
                broken("PCBOARD.SYS byte changed", "offset " + std::to_string(i));
    }
    const uint16_t rec =
        local ? 1
              : static_cast<uint16_t>(sys.size() > 24 ? static_cast<uint8_t>(sys[23]) |
                                                            static_cast<uint8_t>(sys[24]) << 8
                                                      : 0);
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (users[i] == users_after[i]) continue;
        const std::size_t r = i / 400 + 1;
        if (r != rec || !may_change(i % 400))
            broken("USERS byte changed",
                   "record " + std::to_string(r) + " offset " + std::to_string(i % 400));
    }
    return 0;
}
