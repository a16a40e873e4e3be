#!/usr/bin/env bash
# One whole run of the door on the demo board (a normal run for the caller of PCBOARD.SYS)
# measured against `true` (started the same way, through env), then the same run with a USERS file of 100,000 records: the cost
# must not grow with the size of the file (one record is read and one written).
# Needs hyperfine. BUILD_DIR (default build) may be set; the program must be built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
door="$root/${BUILD_DIR:-build}/kilomark"
[ -x "$door" ] || { echo "build the program first: cmake --build ${BUILD_DIR:-build} --target kilomark" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed: apt-get install -y hyperfine" >&2; exit 1; }

small=$(mktemp -d /tmp/kilomark-bench.XXXXXX)
large=$(mktemp -d /tmp/kilomark-bench.XXXXXX)
trap 'rm -rf "$small" "$large"' EXIT
for d in "$small" "$large"; do
  cp "$root"/demo/{PCBOARD.DAT,PCBOARD.SYS,USERS,PWRD,KILOMARK.CFG} "$d"/
done
# 100,000 records of 400 bytes: the demo's four, then blank ones.
truncate -s $((100000 * 400)) "$large/USERS"

# No shell in between (-N): env changes the folder and sets drive C: for the door.
run() { echo "env -C $1 DOSDRIVE_C=$1 $door C:\\KILOMARK.CFG C:\\"; }

hyperfine -N --warmup 5 --runs "${RUNS:-100}" \
  -n 'true' "env -C $small DOSDRIVE_C=$small true" \
  -n 'door, demo board' "$(run "$small")" \
  -n 'door, 100000 users' "$(run "$large")" \
  ${OUT:+--export-markdown "$OUT"}
