#!/usr/bin/env bash
# The system calls of one whole run of the door on the demo board (the run of door_run.sh):
# the door's process alone, from its execve on, counted and, with LIST=1, listed.
# Needs strace. BUILD_DIR (default build) may be set; the program must be built.
source "$(dirname "$0")/board.sh"
need strace

board=$(demo_board)
trap 'rm -rf "$board"' EXIT
strace -f -o "$board/trace" env -C "$board" DOSDRIVE_C="$board" "$door" 'C:\KILOMARK.CFG' 'C:\' \
  </dev/null >/dev/null
# Each line is "PID call(...)": from the door's successful execve on, its own calls but that one.
awk -v door="$door" '
  !pid && index($0, "execve(\"" door "\"") && / = 0$/ { pid = $1; next }
  pid && $1 == pid && $2 !~ /^\+\+\+/ { n++; if (list) print }
  END { print n " system calls" }' list="${LIST:-}" "$board/trace"
