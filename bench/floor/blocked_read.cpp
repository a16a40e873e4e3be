// The floor of an idle node: a program that does nothing but wait in read() on its line and
// echo what comes (bench/many_nodes.cpp runs it beside the idle doors and `cat`). Only libc
// is used, so its memory and wake-ups are those of a process that merely waits.
#include <unistd.h>

int main() {
    char buf[256];
    for (;;) {
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) return 0;
        if (write(1, buf, static_cast<size_t>(n)) != n) return 1;
    }
}
