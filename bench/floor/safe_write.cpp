// The floor of a whole run of the door: only the crash-safe rewrite of PCBOARD.SYS that every
// run ends with, in the current folder. The file is read, written anew beside itself, put on
// the disk and renamed over the old one, as the door does it; bench/door_run.sh times this
// beside the door. Only libc is used, so the program costs what such a write costs.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main() {
    char record[4096];
    const int in = open("PCBOARD.SYS", O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        perror("PCBOARD.SYS");
        return 1;
    }
    const ssize_t n = read(in, record, sizeof record);
    close(in);
    const int out = open("PCBOARD.TMP", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (n < 0 || out < 0 || write(out, record, static_cast<size_t>(n)) != n || fsync(out) != 0 ||
        close(out) != 0 || rename("PCBOARD.TMP", "PCBOARD.SYS") != 0) {
        perror("PCBOARD.TMP");
        return 1;
    }
    return 0;
}
