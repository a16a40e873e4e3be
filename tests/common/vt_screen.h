// A caller's screen as a VT terminal shows it: the bytes a caller received, rendered by pyte
// (Debian's python3-pyte, run with the system's Python) on a screen of the given size. The
// bytes are read as CP437, as a PC terminal reads them, unless another charset is named.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fixture {

constexpr const char* vt_python = "/usr/bin/python3";

inline bool vt_renderer_installed() {
    const std::string cmd = std::string(vt_python) + " -c 'import pyte' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct vt_screen {
    std::vector<std::string> rows;  // UTF-8, trailing blanks removed
    int cursor_col = 0, cursor_row = 0;  // 1-based

    // The first row that holds what, from row `from` on (1-based); 0 when none does.
    int find(const std::string& what, int from = 1) const {
        for (int r = from; r <= static_cast<int>(rows.size()); ++r)
            if (rows[static_cast<std::size_t>(r - 1)].find(what) != std::string::npos) return r;
        return 0;
    }
    const std::string& row(int r) const { return rows.at(static_cast<std::size_t>(r - 1)); }
    std::string dump() const {
        std::string s;
        for (std::size_t i = 0; i < rows.size(); ++i)
            s += std::to_string(i + 1) + "|" + rows[i] + "\n";
        return s;
    }
};

inline vt_screen vt_render(const std::string& received, int cols = 80, int rows = 25,
                           const std::string& charset = "cp437") {
    char path[] = "/tmp/vt_screen_XXXXXX";
    const int fd = mkstemp(path);
    vt_screen out;
    if (fd < 0) return out;
    close(fd);
    std::ofstream(path, std::ios::binary) << received;
    const std::string script =
        "import sys, pyte\n"
        "cols, rows, charset, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], "
        "sys.argv[4]\n"
        "screen = pyte.Screen(cols, rows)\n"
        "pyte.Stream(screen).feed(open(path, 'rb').read().decode(charset, 'replace'))\n"
        "out = sys.stdout.buffer\n"
        "for line in screen.display: out.write(line.rstrip().encode('utf-8') + b'\\n')\n"
        "out.write(b'%d %d\\n' % (screen.cursor.x + 1, screen.cursor.y + 1))\n";
    const std::string script_path = std::string(path) + ".py";
    std::ofstream(script_path) << script;
    const std::string cmd = std::string(vt_python) + " " + script_path + " " +
                            std::to_string(cols) + " " + std::to_string(rows) + " " + charset +
                            " " + path;
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
        pclose(p);
    }
    unlink(path);
    unlink(script_path.c_str());
    std::size_t at = 0;
    for (int r = 0; r < rows && at < text.size(); ++r) {
        const std::size_t nl = text.find('\n', at);
        out.rows.push_back(text.substr(at, nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    std::sscanf(text.c_str() + at, "%d %d", &out.cursor_col, &out.cursor_row);
    return out;
}

}  // namespace fixture
