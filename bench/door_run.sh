#!/usr/bin/env bash
# One whole run of the door on the demo board (a normal run for the caller of PCBOARD.SYS)
# measured against `true` (started the same way, through env), then the same run with a USERS
# file of 100,000 records: the cost must not grow with the size of the file (one record is
# read and one written). Beside them, when built, bench_safe_write alone: the crash-safe write
# of PCBOARD.SYS (create, write, fsync, rename) that every run ends with, the floor of a run.
# Needs hyperfine. BUILD_DIR (default build) may be set; the program must be built.
source "$(dirname "$0")/board.sh"
need hyperfine

small=$(demo_board)
large=$(demo_board)
floor=$(demo_board)
trap 'rm -rf "$small" "$large" "$floor"' EXIT
# 100,000 records of 400 bytes: the demo's four, then blank ones.
truncate -s $((100000 * 400)) "$large/USERS"

# No shell in between (-N): env changes the folder and sets drive C: for the door.
run() { echo "env -C $1 DOSDRIVE_C=$1 $door C:\\KILOMARK.CFG C:\\"; }
floor_run=()
[ -x "$build/bench_safe_write" ] && floor_run=(-n 'the safe write alone' "env -C $floor $build/bench_safe_write")

hyperfine -N --warmup 5 --runs "${RUNS:-100}" \
  -n 'true' "env -C $small DOSDRIVE_C=$small true" \
  "${floor_run[@]}" \
  -n 'door, demo board' "$(run "$small")" \
  -n 'door, 100000 users' "$(run "$large")" \
  ${OUT:+--export-markdown "$OUT"}
