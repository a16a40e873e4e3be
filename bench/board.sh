# Sourced by the benchmark scripts beside it: the door as built in BUILD_DIR (default build),
# the tools a script needs, and copies of the demo board.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
build="$root/${BUILD_DIR:-build}"
door="$build/kilomark"
[ -x "$door" ] || { echo "build the program first: cmake --build ${BUILD_DIR:-build} --target kilomark" >&2; exit 1; }

need() { command -v "$1" >/dev/null || { echo "$1 is needed: apt-get install -y $1" >&2; exit 1; }; }

# A fresh copy of the demo board's files in a new folder, whose name is printed.
demo_board() {
  local d
  d=$(mktemp -d /tmp/kilomark-bench.XXXXXX)
  cp "$root"/demo/{PCBOARD.DAT,PCBOARD.SYS,USERS,PWRD,KILOMARK.CFG} "$d"/
  echo "$d"
}
