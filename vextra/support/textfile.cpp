// The text file device over the checked DOS operations, and the fast line reader.
#include <vextra/support/textfile.h>

#include <vextra/platform/dos.h>
#include <vextra/platform/process.h>
#include <vextra/support/dosfile.h>
#include <vextra/support/dosfile_last_call.h>

namespace vextra {

namespace {

// Run-time I/O errors of the text routines.
constexpr uint16_t rte_not_open_for_input = 104;
constexpr uint16_t rte_not_open_for_output = 105;

// The device's fill: one checked read of the whole buffer; a failure is the end.
void fill(text_file& f) {
    if (f.handle == -1) {  // held: the whole file was in the buffer
        f.pos = 0;
        f.end = 0;
        return;
    }
    int32_t got = file_read(f.handle, f.buf, f.buf_size);
    f.pos = 0;
    f.end = got > 0 ? static_cast<uint16_t>(got) : 0;
}

// The device's empty: the gathered bytes go out in one write. An append that the disk
// cannot take whole is taken back: no half line stays behind, the old end is restored.
void empty_out(text_file& f) {
    const uint16_t count = f.pos;
    f.pos = 0;
    if (f.appending && f.short_write) return;  // the rest of a piece already refused
    file_write(f.handle, f.buf, count);
    if (!f.appending || count == 0) return;
    if (!write_failed) {
        f.piece_start += count;
        if (f.piece_start > f.old_end) f.old_end = f.piece_start;
        f.tail_len = 0;
        return;
    }
    f.short_write = true;
    // Only what the piece reached is put back: the old bytes it wrote over, and the file's
    // old end where it went past it. Where the old bytes were too many to keep, the file
    // ends where the piece began.
    const int64_t reached = f.piece_start + (last_written == 65535 ? 0 : last_written);
    int64_t pos = -1;
    uint16_t written = 0;
    if (reached > f.piece_start) {
        const int64_t end = f.tail_len || f.old_end == f.piece_start ? f.old_end : f.piece_start;
        if (f.tail_len) {
            const int64_t over = reached - f.piece_start;
            dos_seek(f.handle, f.piece_start, 0, &pos);
            dos_write(f.handle, f.tail,
                      static_cast<uint16_t>(over < f.tail_len ? over : f.tail_len), &written);
        }
        if (reached > end && dos_seek(f.handle, end, 0, &pos) == DOS_OK)
            dos_write(f.handle, f.buf, 0, &written);
    }
    dos_seek(f.handle, f.piece_start, 0, &pos);
}

// The next byte of a file open for reading, or -1 at its end; the byte stays unused.
int peek(text_file& f) {
    if (f.pos >= f.end) fill(f);
    if (f.pos >= f.end) return -1;
    return f.buf[f.pos];
}

void opened(text_file& f, int16_t h, text_mode mode) {
    f.handle = h;
    f.mode = mode;
    f.pos = 0;
    f.end = 0;
    f.appending = false;
    f.created = false;
    f.short_write = false;
    f.tail_len = 0;
}

// An append that made its file and could put nothing in it takes the file away again, still
// under its lock: an empty file would only stand for text that is not there. Another
// program waiting for the lock then finds its handle's file gone, and makes it anew.
void remove_if_made_empty(text_file& f) {
    if (!f.created) return;
    int64_t size = -1;
    if (dos_seek(f.handle, 0, 2, &size) == DOS_OK && size == 0) file_delete(f.name);
}

// Other programs appending to the same file (the nodes of a board sharing one caller log)
// wait for each other: the end is found, written and set under one lock. A lock held for
// longer than a few seconds is not waited for any further: the append is given up. Where
// the file system has no locks at all, the append goes ahead without one.
bool lock_for_append(int16_t h) { return dos_lock_file(h, true, 5000) != DOS_LOCK_VIOLATION; }

// The bytes from the current position to the end, kept to be put back.
void keep_tail(text_file& f) {
    int64_t here = -1, size = -1;
    dos_seek(f.handle, 0, 1, &here);
    dos_seek(f.handle, 0, 2, &size);
    f.piece_start = here < 0 ? 0 : here;
    f.old_end = size > f.piece_start ? size : f.piece_start;
    f.tail_len = 0;
    if (here >= 0 && size > here && size - here <= static_cast<int64_t>(sizeof f.tail)) {
        int64_t p = -1;
        dos_seek(f.handle, here, 0, &p);
        uint16_t got = 0;
        if (dos_read(f.handle, f.tail, static_cast<uint16_t>(size - here), &got) == DOS_OK)
            f.tail_len = got;
    }
    int64_t p = -1;
    dos_seek(f.handle, f.piece_start, 0, &p);
}

}  // namespace

void text_assign(text_file& f, std::string_view name) {
    if (f.mode != text_mode::closed) text_close(f);
    f.handle = -1;
    f.mode = text_mode::closed;
    f.buf = f.own_buf;
    f.buf_size = sizeof f.own_buf;
    f.pos = 0;
    f.end = 0;
    f.name = path_t(name);
    set_file_name(f.name);
}

void text_set_buffer(text_file& f, unsigned char* buf, uint16_t size) {
    // Given before the file is opened, as the run-time library expects.
    if (!buf || size == 0) {
        buf = f.own_buf;
        size = sizeof f.own_buf;
    }
    f.buf = buf;
    f.buf_size = size;
    f.pos = 0;
    f.end = 0;
}

uint16_t text_reset(text_file& f) {
    if (f.mode != text_mode::closed) text_close(f);
    int16_t h = file_open(f.name, DOS_READ);
    if (h == -1) return last_call_code ? last_call_code : 65535;
    opened(f, h, text_mode::reading);
    return 0;
}

bool text_holds_whole_file(text_file& f) {
    if (f.mode != text_mode::reading || f.handle == -1) return false;
    int64_t here = -1;
    // One fill so far (what was read is what the buffer has) and the file's end reached.
    return dos_seek(f.handle, 0, 1, &here) == DOS_OK && here == f.end && dos_at_known_end(f.handle);
}

void text_reset_held(text_file& f, const unsigned char* bytes, uint16_t count) {
    if (f.mode != text_mode::closed) text_close(f);
    f.buf = f.own_buf;
    f.buf_size = sizeof f.own_buf;
    if (count > f.buf_size) count = f.buf_size;
    std::memcpy(f.buf, bytes, count);
    opened(f, -1, text_mode::reading);
    f.end = count;
    set_file_name(f.name);
    last_call_code = 0;
}

uint16_t text_rewrite(text_file& f) {
    if (f.mode != text_mode::closed) text_close(f);
    int16_t h = file_create(f.name);
    if (h == -1) return last_call_code ? last_call_code : 65535;
    opened(f, h, text_mode::writing);
    return 0;
}

uint16_t text_append(text_file& f) {
    if (f.mode != text_mode::closed) text_close(f);
    for (int round = 1;; ++round) {
        int16_t h = -1;
        bool created = false;
        const bool there = dos_exists(f.name);
        if (there) h = file_open(f.name, DOS_READ_WRITE);
        // Missing, or gone since the look: made now, unless another program makes it first,
        // when it is opened as that one left it.
        if (!there || (h == -1 && last_call_code == DOS_FILE_NOT_FOUND))
            h = file_open_or_create(f.name, DOS_READ_WRITE, &created);
        if (h == -1) return last_call_code ? last_call_code : 65535;
        if (!lock_for_append(h)) {
            file_close(h);
            last_call_code = DOS_LOCK_VIOLATION;
            return DOS_LOCK_VIOLATION;
        }
        // The program that held the lock took the file away meanwhile: the name is looked
        // up again (a few times at most: each round is another program's whole append).
        if (dos_handle_unlinked(h) && round < 4) {
            file_close(h);
            continue;
        }
        seek_text_end(h);
        opened(f, h, text_mode::writing);
        f.appending = true;
        f.created = created;
        keep_tail(f);
        return 0;
    }
}

void text_discard(text_file& f) {
    if (f.mode == text_mode::closed) return;
    if (f.mode == text_mode::writing) remove_if_made_empty(f);
    if (f.handle != -1) file_close(f.handle);
    f.handle = -1;
    f.mode = text_mode::closed;
    f.pos = 0;
    f.end = 0;
}

append_result text_append_line(std::string_view name, std::string_view line,
                               bool (*accept)(text_file&)) {
    text_file f;
    text_assign(f, name);
    const uint16_t r = text_append(f);
    if (r == DOS_LOCK_VIOLATION) return append_result::locked;
    if (r != 0)  // 65535: reported, with the DOS code in last_dos_error
        return r == 65535 && last_dos_error == DOS_WRITE_PROTECTED ? append_result::read_only
                                                                   : append_result::not_opened;
    if (accept && !accept(f)) {
        text_discard(f);
        return append_result::refused;
    }
    text_writeln(f, line);
    text_close(f);
    return f.short_write ? append_result::disk_full : append_result::written;
}

void text_write(text_file& f, std::string_view s) {
    if (f.mode != text_mode::writing) run_time_error(rte_not_open_for_output);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t room = f.buf_size - f.pos;
        std::size_t n = s.size() - i < room ? s.size() - i : room;
        std::memcpy(f.buf + f.pos, s.data() + i, n);
        f.pos = static_cast<uint16_t>(f.pos + n);
        i += n;
        if (f.pos >= f.buf_size) empty_out(f);
    }
}

void text_writeln(text_file& f, std::string_view s) {
    text_write(f, s);
    text_write(f, "\r\n");
}

void text_flush(text_file& f) {
    // Nothing: text reaches the disk when the buffer is full and at close.
    if (f.mode != text_mode::writing) run_time_error(rte_not_open_for_output);
}

void text_close(text_file& f) {
    if (f.mode == text_mode::closed) return;
    if (f.mode == text_mode::writing) {
        // The last write, even of nothing, ends the file where the text ends. When it had
        // bytes, DOS does not cut the file there, so old text after an appending position
        // (past a Ctrl-Z) would survive behind the new text: a write of nothing ends it.
        bool had_bytes = f.pos > 0;
        empty_out(f);
        if (had_bytes && !write_failed && !f.short_write) file_write(f.handle, f.buf, 0);
        if (f.short_write) remove_if_made_empty(f);
    }
    if (f.handle != -1) file_close(f.handle);
    f.handle = -1;
    f.mode = text_mode::closed;
    f.pos = 0;
    f.end = 0;
}

bool text_eof(text_file& f) {
    if (f.mode != text_mode::reading) run_time_error(rte_not_open_for_input);
    int c = peek(f);
    return c < 0 || c == 26;
}

void text_readln(text_file& f, text<255>& line) {
    if (f.mode != text_mode::reading) run_time_error(rte_not_open_for_input);
    line.clear();
    // The line's text: up to CR, LF or Ctrl-Z; bytes past 255 are skipped.
    int c;
    while ((c = peek(f)) >= 0 && c != 13 && c != 10 && c != 26) {
        line.push_back(static_cast<unsigned char>(c));
        ++f.pos;
    }
    // Then on to the start of the next line; a Ctrl-Z stays where it is, the end.
    while ((c = peek(f)) >= 0 && c != 26) {
        ++f.pos;
        if (c == 10) break;
    }
}

void read_text_line_raw(text_file& f, unsigned char* target, uint16_t& length, uint16_t size) {
    uint16_t cap = size > 0 ? static_cast<uint16_t>(size - 1) : 0;
    uint16_t n = 0;
    bool at_end = false;
    if (f.mode != text_mode::reading) {
        at_end = true;
    } else {
        uint16_t pos = f.pos, end = f.end;
        unsigned char* buf = f.buf;
        while (true) {
            if (pos >= end) {
                // Straight to DOS: a failing refill is the end of the file.
                uint16_t got = 0;
                if (f.handle == -1 || dos_read(f.handle, buf, f.buf_size, &got) != DOS_OK) got = 0;
                pos = 0;
                end = got;
                if (got == 0) {
                    at_end = true;
                    break;
                }
            }
            unsigned char c = buf[pos++];
            if (c == 10) break;
            if (c == 13) continue;
            if (c == 26) {
                at_end = true;
                break;
            }
            if (n >= cap) break;  // the extra byte is dropped; the rest comes next time
            target[n++] = c;
        }
        f.pos = pos;
        f.end = end;
    }
    if (at_end && n == 0 && cap > 0) target[n++] = 26;
    length = n;
}

void make_empty_file(std::string_view name) {
    int16_t h = file_create(name);
    if (h != -1) file_close(h);
}

// ---------------------------------------------------------------------------
// Record files

bool rf_status = false;

namespace {

// One read of the whole buffer; whole records only, a failure as nothing.
uint16_t fill_records(rec_file& f) {
    int32_t got = file_read(f.handle, f.buffer, static_cast<uint16_t>(f.capacity * f.rec_size));
    if (got <= 0 || f.rec_size == 0) return 0;
    return static_cast<uint16_t>(got / f.rec_size);
}

}  // namespace

void rf_open(rec_file& f, std::string_view name, uint16_t wanted_capacity, uint16_t rec_size) {
    f.name = path_t(name);
    // Read only: the record file never writes, and the BBS's own files (the node status
    // file) are often not writable by the door.
    f.handle = file_open(f.name, DOS_READ);
    f.rec_size = rec_size;
    uint16_t most = static_cast<uint16_t>(rec_size ? 65024 / rec_size : 0);
    f.capacity = wanted_capacity < most ? wanted_capacity : most;
    f.base = 0;
    f.index = 0;
    f.count = 0;
    f.backward = true;
    f.buffer = nullptr;
    rf_status = f.handle == -1;
    if (f.handle != -1) dos_getmem(f.buffer, static_cast<uint16_t>(f.capacity * f.rec_size));
}

void rf_seek(rec_file& f, uint16_t record) {
    if (f.base <= record &&
        static_cast<uint32_t>(record) <= static_cast<uint32_t>(f.base) + f.count) {
        f.index = static_cast<uint16_t>(record - f.base);
        return;
    }
    f.backward = record < f.base;
    f.base = record;
    f.index = 0;
    f.count = 0;
    file_seek_record(f.handle, record, f.rec_size, 0);
}

uint16_t rf_position(const rec_file& f) { return static_cast<uint16_t>(f.base + f.index); }

void rf_read(rec_file& f, void* dest) {
    if (!f.buffer) {
        rf_status = true;
        return;
    }
    if (f.index >= f.count) {
        if (f.backward && f.count == 0) {
            // Moving backward: fill from a quarter of a buffer before the record.
            uint16_t a = f.base;
            uint16_t q = static_cast<uint16_t>(f.capacity / 4);
            rf_seek(f, a > q ? static_cast<uint16_t>(a - q) : 0);
            f.index = 0;
            f.count = fill_records(f);
            rf_seek(f, a);
        } else {
            f.base = static_cast<uint16_t>(f.base + f.count);
            f.index = 0;
            f.count = fill_records(f);
        }
    }
    if (f.index >= f.count) {
        rf_status = true;
        return;
    }
    rf_status = false;
    std::memcpy(dest, f.buffer + static_cast<std::size_t>(f.index) * f.rec_size, f.rec_size);
    ++f.index;
}

void rf_close(rec_file& f) {
    if (!f.buffer) return;
    if (f.handle != -1) file_close(f.handle);
    f.handle = -1;
    release_dosmem(f.buffer);
}

}  // namespace vextra
