#!/usr/bin/env bash
# The system calls of one whole run of the door on the demo board (the run of door_run.sh):
# the door's process alone, from its execve on, counted and, with LIST=1, listed.
# Needs strace. BUILD_DIR (default build) may be set; the program must be built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
door="$root/${BUILD_DIR:-build}/kilomark"
[ -x "$door" ] || { echo "build the program first: cmake --build ${BUILD_DIR:-build} --target kilomark" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is needed: apt-get install -y strace" >&2; exit 1; }

board=$(mktemp -d /tmp/kilomark-bench.XXXXXX)
trap 'rm -rf "$board"' EXIT
cp "$root"/demo/{PCBOARD.DAT,PCBOARD.SYS,USERS,PWRD,KILOMARK.CFG} "$board"/
strace -f -o "$board/trace" env -C "$board" DOSDRIVE_C="$board" "$door" 'C:\KILOMARK.CFG' 'C:\' \
  </dev/null >/dev/null
# Each line is "PID call(...)": from the door's successful execve on, its own calls but that one.
awk -v door="$door" '
  !pid && index($0, "execve(\"" door "\"") && / = 0$/ { pid = $1; next }
  pid && $1 == pid && $2 !~ /^\+\+\+/ { n++; if (list) print }
  END { print n " system calls" }' list="${LIST:-}" "$board/trace"
