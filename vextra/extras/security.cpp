// File security: the board's list decides who may see a file, by level and password.
#include <vextra/extras/security.h>

#include <vextra/bbsfiles/readbas.h>
#include <vextra/control/input.h>
#include <vextra/display/output.h>
#include <vextra/display/paging.h>
#include <vextra/state/door_state.h>
#include <vextra/failure/failure.h>
#include <vextra/platform/dos.h>
#include <vextra/support/convert.h>
#include <vextra/support/dosfile.h>

namespace vextra {

namespace {

bool no_password(std::string_view p) { return p.empty() || p == "FREE" || p == "NOTIME"; }

// A list entry's directory in canonical form, without a closing backslash. The reader has
// dropped the one it had, so "C:\\" arrives as "C:": put back, it names the drive's root.
std::string same_dir(std::string_view entry_dir) {
    std::string d(entry_dir);
    d += '\\';
    d = dos_truename(d);
    if (d.size() > 1 && (d.back() == '\\' || d.back() == '/')) d.pop_back();
    return d;
}

}  // namespace

bool check_file_security(std::string_view file, std::string_view list) {
    const text<128> file_name = file;
    const text<50> list_name = list;
    // Names are compared in their canonical DOS form, so another spelling of the same folder
    // ("..", ".", "/", no drive, a host path) is the same folder; the name is taken whole.
    const std::string full = dos_truename(file_name.view());
    const std::size_t cut = full.find_last_of("\\/");
    const std::string dir =
        cut == 0 ? full.substr(0, 1) : full.substr(0, cut == std::string::npos ? 0 : cut);
    const std::string base = full.substr(cut == std::string::npos ? 0 : cut + 1);

    openfile(list_name);
    if (!readbas_open) {
        set_file_name(list_name);
        cant_open_error(701);
    }

    while (!readbas_eof()) {
        const text<65> entry_dir = get_path_field();
        const text<65> pattern = get_path_field();
        const int16_t level = get_int_field();
        const text<65> password = get_path_field();
        if (!entry_dir.empty() && same_dir(entry_dir.view()) != dir) continue;

        const bool any_file = pattern.empty() || pattern == "*.*";
        const text<128> shown_name =
            any_file ? text<128>(std::string_view(base)) : text<128>(pattern);
        // An entry for a directory with no pattern covers every file in it, as "*.*" does;
        // read literally it would cover none and leave the directory's level unchecked. An
        // entry with neither (an empty line of the list) covers nothing.
        const bool covers_directory = pattern.empty() && !entry_dir.empty();
        if (covers_directory || wildcard_match_name(pattern.view(), base)) {
            closefile();
            return ask_password(shown_name, level,
                                no_password(password) ? std::string_view() : password.view(),
                                "Insufficient Download Security for");
        }
    }
    closefile();
    return true;
}

bool ask_password(std::string_view name, int16_t level, std::string_view password,
                  std::string_view refusal) {
    const text<128> shown_name = name;
    text<128> wanted = password;
    const text<128> refusal_text = refusal;

    if (door.security_level < level) {
        door.par3 = shown_name;
        text<255> note = refusal_text;
        note += " ($3$)";
        log_show(note, true);
        final_pause();
        return false;
    }
    if (wanted.empty()) return true;

    door.par3 = shown_name;
    display_mac("$YELLOW$Enter password for ($3$) access: ");
    text<255> answer;
    read_line(answer, 20, false);
    newline();
    if (answer.empty() || door.logging_off) return false;

    upcase_text(answer);
    upcase_text(wanted);
    const bool right = answer.view() == wanted.view();
    // Neither the answer nor the password stays behind in memory that outlives the call.
    for (auto& c : answer.ch) c = 0;
    for (auto& c : wanted.ch) c = 0;
    if (right) return true;

    door.par3.clear();
    door.par4 = shown_name;
    log_show("Incorrect password ($3$) for ($4$)", true);
    final_pause();
    return false;
}

}  // namespace vextra
