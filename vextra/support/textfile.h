// The text file device over the checked DOS operations, the fast line reader, and the
// buffered record file.
#pragma once
#include <cstdint>
#include <string_view>
#include <vextra/support/text.h>

namespace vextra {

enum class text_mode : uint8_t { closed, reading, writing };

struct text_file {
    int16_t handle = -1;
    text_mode mode = text_mode::closed;
    unsigned char own_buf[128] = {};
    unsigned char* buf = own_buf;  // a caller may give a larger buffer
    uint16_t buf_size = 128;
    uint16_t pos = 0;  // next byte to use
    uint16_t end = 0;  // valid bytes when reading
    path_t name;
    // An append: where the next piece starts, and the old bytes from there to the old end
    // (a Ctrl-Z and what follows it), so that a piece the disk cannot take whole is undone.
    bool appending = false;
    int64_t piece_start = 0;
    int64_t old_end = 0;  // the file's end before the piece
    uint16_t tail_len = 0;
    unsigned char tail[128] = {};
    bool short_write = false;  // a piece did not fit; the file is as it was before it
    bool created = false;  // the append made the file
};

void text_assign(text_file& f, std::string_view name);
void text_set_buffer(text_file& f, unsigned char* buf, uint16_t size);
// Opens: 0 on success, else the code of the last DOS call (2 missing, 65535 after a
// reported failure, another nonzero value for an empty name).
uint16_t text_reset(text_file& f);  // reading
uint16_t text_rewrite(text_file& f);  // writing
// Appending after the text (Ctrl-Z aware). A missing file is created, in one step with the
// open: a file another program has just made is opened as it is, never truncated. The
// whole file is locked against other programs (other nodes appending the same way) from
// the open to the close; an open that cannot have the lock within 5 s gives
// DOS_LOCK_VIOLATION and leaves the file alone. A piece of text the disk cannot take whole
// is taken back, and a file this append made is removed again when nothing went into it.
uint16_t text_append(text_file& f);
// Closes f without writing what it gathered: an append given up after a look at the file
// (a file the append made is taken away again).
void text_discard(text_file& f);
// Whether f, open for reading, has the whole of its file in its buffer, from its first byte.
bool text_holds_whole_file(text_file& f);
// Opens f for reading over the whole of its file read before: no file is opened, the text
// is read from these bytes as it would be from the file (count at most 128).
void text_reset_held(text_file& f, const unsigned char* bytes, uint16_t count);
void text_write(text_file& f, std::string_view s);
void text_writeln(text_file& f, std::string_view s = {});  // s then CR LF
void text_flush(text_file& f);  // does nothing: text reaches the disk in pieces and at close
void text_close(text_file& f);
bool text_eof(text_file& f);
// Reads a line through the device as the run-time library's ReadLn does: up to CR LF
// (or LF), the rest of a longer line skipped; a ^Z ends the file. Empty at the end.
void text_readln(text_file& f, text<255>& line);
void read_text_line_raw(text_file& f, unsigned char* target, uint16_t& length, uint16_t size);
template <std::size_t N>
void read_text_line(text_file& f, text<N>& target, uint16_t size = N + 1) {
    uint16_t len = 0;
    if (size > N + 1) size = N + 1;  // never more than the target holds
    read_text_line_raw(f, target.ch, len, size);
    target.len = len;
    target.ch[len] = 0;
}
void make_empty_file(std::string_view name);

// Appends one line (and CR LF) to a text file, as text_append does: creating the file when
// it is missing, locked against other programs while it writes (waiting up to 5 s for a
// lock another program holds), after the text's end. accept, when given, looks at the file
// first, under the lock (f is open at the end of its text): false leaves the file as it was.
enum class append_result : uint8_t {
    written,
    not_opened,  // neither opened nor made (reported on the message channel)
    read_only,  // on a read-only file system
    locked,  // another program kept its lock
    refused,  // accept said no
    disk_full,  // the line did not fit; the file is as it was
};
append_result text_append_line(std::string_view name, std::string_view line,
                               bool (*accept)(text_file&) = nullptr);

struct rec_file {
    path_t name;
    int16_t handle = -1;
    uint16_t capacity = 0;
    uint16_t rec_size = 0;
    uint8_t* buffer = nullptr;
    uint16_t base = 0;
    uint16_t index = 0;
    uint16_t count = 0;
    bool backward = true;
};
extern bool rf_status;
void rf_open(rec_file& f, std::string_view name, uint16_t wanted_capacity, uint16_t rec_size);
void rf_seek(rec_file& f, uint16_t record);
uint16_t rf_position(const rec_file& f);
void rf_read(rec_file& f, void* dest);
void rf_close(rec_file& f);

}  // namespace vextra
