// A bulletin reader: it lists the board's bulletins, asks which ones the caller wants to
// read, and shows each as a display file, a page at a time, until the caller answers with
// Enter alone. It is meant to be read: it shows how a door stands on the framework.
//
//     vextra-bulletins CONFIG_FILE SYSTEM_DIR [LOCAL]
//
// The door's configuration file (BULLETIN.CFG beside this file is a sample):
//     line 1     the serial method (I or H for the UART driver, anything else the BIOS);
//                open_door reads this line itself
//     line 2     the help file shown by "?" (a DOS name; empty: no help)
//     line 3...  one bulletin a line: its file (a DOS name, such as C:\PCB\BLT\BLT1), a
//                blank, the title shown in the list
//
// What the caller may answer at the prompt, several answers at once too ("1 3", "1;3"):
//     a number   that bulletin          L   the list again
//     ?          the help file          Q   back to the board (as Enter alone)
// and " NS" after the answers shows them without "More:" pauses.
#include <vextra/vextra.h>

#include <string_view>

using namespace vextra;

namespace {

constexpr int max_bulletins = 99;

struct bulletin {
    text<50> file;  // display_file takes names of up to 50 characters
    text<60> title;
};

// The door's own state lives in its own variables; the framework's is in `door`.
struct reader_config {
    text<50> help_file;
    bulletin list[max_bulletins];
    int count = 0;
};
reader_config reader;

// The door's configuration file, through the framework's text file device. A file that
// can't be opened ends the door through the fatal way out: "$door.err", the caller log,
// exit code 99 (the number names the place for the sysop). open_door has already read
// line 1, so a missing file has ended the door there (as 10000).
void read_reader_config(std::string_view name) {
    text_file f;
    text_assign(f, name);
    if (text_reset(f) != 0) cant_open_error(20001);
    text<255> line;
    text_readln(f, line);  // the serial method: open_door has taken it
    text_readln(f, line);
    trim_left(line);
    trim_right(line);
    reader.help_file = line;
    while (!text_eof(f) && reader.count < max_bulletins) {
        text_readln(f, line);
        trim_left(line);
        trim_right(line);
        if (line.empty()) continue;
        bulletin& b = reader.list[reader.count++];
        const std::size_t blank = line.find(' ');
        b.file = line.substr(0, blank);
        if (blank != text<255>::npos) {
            text<255> title = line.substr(blank);
            trim_left(title);
            b.title = title;
        }
    }
    text_close(f);
}

// The list: one line each, with a page check before every line so that a long list stops
// at "More:" like any other output (and not at all once the caller has answered "N").
void list_bulletins() {
    newline();
    display_mac_ln("$WHITE$Bulletins on @BOARDNAME@");
    newline();
    for (int i = 0; i < reader.count; ++i) {
        if (more_check()) return;
        // Message parameters carry values into a line: "$2$" shows door.par2, "$3$" par3.
        door.par2 = int_to_text(static_cast<int16_t>(i + 1));
        if (door.par2.len < 2) door.par2.insert(0, " ");  // the titles in one column
        door.par3 = reader.list[i].title;
        display_mac_ln("$CYAN$$2$  $GREEN$$3$");
    }
}

// A token made of digits only, as a bulletin number (0 for anything else).
int bulletin_number(const text<255>& token) {
    if (token.empty() || token.size() > 2) return 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        if (token.ch[i] < '0' || token.ch[i] > '9') return 0;
    return door.token_value;
}

void read_bulletin(int number) {
    const bulletin& b = reader.list[number - 1];
    // display_file shows nothing for a missing file; the caller and the sysop are told. The
    // file may be there only in a variant (BLT1G for callers with graphics, say), so the
    // reader asks for the file display_file would choose.
    text<50> found;
    if (!find_display_file(b.file, found)) {
        door.par2 = int_to_text(static_cast<int16_t>(number));
        display_mac_ln("$RED$Sorry, bulletin $2$ is not available.");
        text<255> note = "Bulletin file missing: ";
        note += b.file;
        log_show(note, false);  // the caller log only, for the sysop
        return;
    }
    // A display file: "@X" colour codes, macros, "More:" pages, Ctrl-K to stop it; the
    // variant for the caller's graphics, language and security level is chosen by name.
    show_file(b.file);
}

// One pass of the reader's loop; false when the caller is done.
bool answer_one() {
    // The answers wait in door.pending_input; take_token cuts the next one into
    // door.input_token (and its number into door.token_value).
    take_token();
    text<255> token = door.input_token;
    if (token.empty() || token == "Q") return false;
    if (token == "L") {
        list_bulletins();
    } else if (token == "?") {
        // A help file with topics: what is typed after "?" ("? PAGING") is the topic.
        text<50> found;
        if (find_display_file(reader.help_file, found)) {
            show_help(reader.help_file);
        } else {
            if (!reader.help_file.empty()) {
                text<255> note = "Help file missing: ";
                note += reader.help_file;
                log_show(note, false);
            }
            list_bulletins();
        }
        door.pending_input.clear();
    } else if (const int n = bulletin_number(token); n >= 1 && n <= reader.count) {
        read_bulletin(n);
    } else {
        // What the caller typed is text: display_safe shows it without running it through
        // the macro expander, and with its control characters shown, never obeyed (use it
        // for anything a caller wrote or a file brought in).
        display_mac("$RED$There is no bulletin ");
        display_safe(token.substr(0, 20));
        display_ln(" here.");
        door.pending_input.clear();  // the rest of a mistaken line is not guessed at
    }
    return true;
}

int bulletins_main(int argc, char** argv) {
    if (answer_info_option(
            argc, argv,
            "Usage: vextra-bulletins CONFIG_FILE SYSTEM_DIR [LOCAL]\n"
            "A bulletin reader for PCBoard-style boards, an example door on Vextra.\n",
            "Bulletins 1.0 (Vextra " VEXTRA_VERSION ")\n"))
        return 0;
    // Program load: the command line, the environment, the door state's defaults.
    startup_init(argc, argv);
    // Nothing here needs PCBoard's own files: a host that writes DOOR32.SYS or DOOR.SYS
    // may start the reader with that file's path in place of PCBoard's directory.
    door.drop_files_allowed = true;
    // PCBOARD.SYS, PCBOARD.DAT, the caller's record, line 1 of the configuration file, the
    // caller's line and the sysop's status rows. It reports failures as "Vextra"; from
    // here on the door's own name is in failure reports and on the status row.
    open_door();
    door.door_name = "Bulletins";
    read_reader_config(door.config_file);

    if (reader.count == 0) {
        display_mac_ln("$CYAN$There are no bulletins on @BOARDNAME@ today.");
        close_door(false);
    }
    list_bulletins();
    // door.logging_off is set when the visit must end: carrier lost, time used up, the
    // keyboard left idle, the sysop's keys. Every wait returns at once from then on.
    while (!door.logging_off) {
        if (door.pending_input.empty()) {
            // The prompt reads a line into door.pending_input. Before it waits it also looks
            // for a chat request from a caller on another node (a multi-node board polls the
            // node status file) and shows it, then asks again.
            text<255> prompt = "Read which bulletin (1-";
            prompt += int_to_text(static_cast<int16_t>(reader.count));
            prompt += "), (L)ist, (?)help";
            newline();
            prompt_none(prompt);
            if (door.logging_off) break;
            if (door.pending_input.empty()) break;  // Enter alone: back to the board
        }
        if (!answer_one()) break;
    }
    // Back to the board: the caller's record and PCBOARD.SYS go back, exit code 0. A caller
    // being logged off (door.logging_off) is logged off on the way.
    close_door(false);
}

}  // namespace

int main(int argc, char** argv) { return platform_main(bulletins_main, argc, argv); }
