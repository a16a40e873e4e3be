// The one fixture builder of the board files (PCBOARD.SYS, USERS, PCBOARD.DAT, the
// security-level file, the door's configuration file) from a few named fields, and the
// helper that runs the built program on such a board, locally or as a remote caller.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

using bytes = std::vector<uint8_t>;

// A real as the 8-byte Microsoft Binary Format that USERS holds, made here from the IEEE
// bits rather than by the door's own conversion: byte 7 the exponent (bias 129 against
// IEEE's 1023 with the hidden bit, so 1.0 is 81h), byte 6 the sign and the top seven
// fraction bits, bytes 5 to 2 the next 32; bytes 1 and 0, below the 39 bits the door
// keeps, zero. The fraction is rounded to those 39 bits.
void put_mbf8(double v, uint8_t* out);

// One caller's USERS record. Bytes that no field names carry a pattern, so that a test
// can see that they come back untouched.
struct user_fields {
    bool pattern = true;  // false: unnamed bytes zero, as a fresh record
    std::string name = "JOHN DOE";
    uint8_t security = 20;
    std::string comment1 = "";
    std::string comment2 = "";
    double day_bytes = 0;
    double dl_bytes = 0;
    double up_bytes = 0;
    std::string last_date_on = "261222";
    std::string last_time_on = "09:00";
    uint16_t day_minutes = 0;
    std::string exp_date = "000000";
    uint8_t exp_security = 0;
    uint8_t last_conf = 0;
    int16_t last_conf_word = 0;
    uint16_t kbytes_credit = 0;
};
bytes user_record(const user_fields& u);
bytes users_file(const std::vector<user_fields>& users);

// The caller on line, as PCBoard writes PCBOARD.SYS.
struct caller_fields {
    std::string connect = "2400";  // "Local" for a caller at the console
    std::string port_speed = "2400";
    char graphics = 'Y';
    uint16_t rec_no = 1;
    std::string rec_no_text = "";  // when set, the two raw characters at offset 23
    std::string first_name = "JOHN";
    std::string full_name = "JOHN DOE";
    uint16_t logon_minute = 600;
    std::string logon_time = "10:00";
    uint16_t time_limit = 60;
    uint16_t kbyte_limit = 1000;
    int16_t time_78 = 0;
    char sysop_next = ' ';
    std::string language = "";
    bytes tail = {};  // bytes after the first 144
    std::size_t length = 144;  // of the first part
};
bytes pcboard_sys(const caller_fields& c);
// The local minute of the day as the test runs.
uint16_t minute_of_day_now();
// The caller's logon stamped with the moment of the test (the minute and "HH:MM"), so that a
// run at any hour has the whole time limit.
void logged_on_now(caller_fields& c);
// A caller on line now at `bps` (connect and port speed alike), logged on at this moment.
caller_fields caller_on_line_now(const std::string& bps);

// PCBOARD.DAT in the 14.5 layout (180 lines), paths on drive C:.
struct board_fields {
    std::string version = "*** PCBoard Version 14.5 & 15.0 data file ***";
    std::string sysop = "SYSOP";
    bool local_graphics = false;
    std::string users = "C:\\USERS";
    std::string caller_log = "C:\\CALLER";
    std::string security_file = "C:\\PWRD";
    std::string logoff_file = "";
    std::string port = "NONE";
    bool off_hook_after_logoff = false;
    bool exit_after_call = false;
    bool subscription = false;
    bool multi_node = false;
    std::string node = "1";
    std::string board_name = "Test Board";
    std::string colour = "32";
    std::string intensity = "1";
    bool event_active = false;
    std::string event_time = "00:00";
    int event_buffer = 0;
    std::map<int, std::string> extra_lines = {};  // line number -> text, last word
};
std::string pcboard_dat(const board_fields& b);

// The security-level file: one line per level, "PWD,level,minutes,limit,0".
struct level_limit {
    int level;
    int limit_k;
};
std::string security_file(const std::vector<level_limit>& levels);

// The door's configuration file: serial method, two unused lines, display mode, table.
struct config_fields {
    std::string method = "I";
    std::string display_mode = "3";
    std::vector<std::string> table = {};
};
std::string door_config(const config_fields& c);

// A board in a fresh temporary folder; drive C: of the door is that folder.
class board {
  public:
    board();
    ~board();
    board(const board&) = delete;
    board& operator=(const board&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    void write(const std::string& name, const std::string& data) const;
    void write(const std::string& name, const bytes& data) const;
    bytes read(const std::string& name) const;
    std::string read_text(const std::string& name) const;
    bool exists(const std::string& name) const;

    // All five files at once.
    void make(const caller_fields& caller, const std::vector<user_fields>& users,
              const board_fields& cfg = {}, const std::vector<level_limit>& levels = {{20, 1000}},
              const config_fields& door_cfg = {}) const;

  private:
    std::filesystem::path dir_;
};

// How the program is run.
struct run_options {
#ifdef KILOMARK_BINARY
    std::string binary = KILOMARK_BINARY;
#else
    std::string binary;
#endif
    std::vector<std::string> args = {"C:\\KILOMARK.CFG", "C:\\"};
    std::map<std::string, std::string> env = {};
    std::string stdin_data = "";  // the sysop's keys
    bool stdin_stays_open = false;  // standard input ends only when the program has ended
    bool remote = false;  // the test is the caller on a pseudo-terminal as COM1
    // The remote caller's answers, in order: each text is typed once the caller has received
    // the prompt before it (found after the previous prompt).
    std::vector<std::pair<std::string, std::string>> caller_answers = {};
    // The caller hangs up once the last of its answers is typed (a caller on standard
    // input/output closes it).
    bool caller_hangs_up = false;
    bool hangup_socket = false;  // the caller is a socket (fd:3) that hung up at once
    bool telnet_client = false;  // the test connects as a telnet client to COM1=listen:
    bool listening_host = false;  // the test listens and the door connects out (COM1=connect:)
    bool socket_caller = false;  // the caller is a socket the door inherits as descriptor 3
    bool stdio_caller = false;  // caller_answers go to standard input, read off standard output
        // (COM1=stdio; standard input then stays open)
    // The caller's screen height: the pseudo-terminal's window, or the NAWS a telnet client
    // sends once connected; 0 leaves both untold.
    int caller_rows = 0;
    std::string faketime = "";  // a time for libfaketime, e.g. "@2026-12-23 00:10:00"
    int timeout_s = 60;
    // Called with the standard output so far whenever more of it came: a test acts on what
    // the program has done (another program's lock given up once the program met it).
    std::function<void(const std::string& out)> on_output = {};
};
struct run_result {
    int exit_code = -1;
    std::string out;  // standard output (the local screen as a byte stream)
    std::string err;  // standard error
    std::string caller;  // what the caller received
    int64_t ms_after_hang_up = -1;  // from the caller's hang-up to the program's end
};
run_result run(const board& b, const run_options& o);

// The keys that end the sysop's pause after a fatal failure at once: enough that the
// output's own polling of the keyboard leaves some waiting.
std::string pause_keys();

// `nodes` runs of the door at once on one board, run i given the configuration file
// C:\NODEi.CFG (which the board does not have unless the test wrote it) and the sysop's keys
// that end a fatal failure's pause; the exit code of each, in order.
std::vector<int> run_nodes_at_once(const board& b, int nodes);

// The libfaketime library the runs preload ("" when it was not found).
std::string libfaketime();

// What a caller received, without its ANSI sequences (ESC "[" up to the final byte).
std::string without_ansi(const std::string& s);

}  // namespace fixture
