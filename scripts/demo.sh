#!/usr/bin/env bash
# The first run: builds memxfr and regemu (the bundled device emulator),
# backs up an emulated register into demo-out/, restores the backup into a
# second emulated register, and compares the two. Then it says how to do the
# same with a real device.
# Needs only a C++20 compiler, CMake and make: GoogleTest and the other test
# tools are optional (without GoogleTest the configure step warns that the
# tests are not built, and the demo goes on).
#   DEMO_BUILD_DIR   build folder (build)
#   DEMO_OUT_DIR     where the images go (demo-out)
#   DEMO_CMAKE_ARGS  extra configure arguments, separated by blanks
set -euo pipefail
cd "$(dirname "$0")/.."
build="${DEMO_BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="./$build" ;; esac
out="${DEMO_OUT_DIR:-demo-out}"
read -r -a extra <<<"${DEMO_CMAKE_ARGS:-}"
memxfr="$build/src/tool/memxfr"
regemu="$build/emulator/regemu"

say() { printf '\n== %s\n' "$*"; }

# The build's progress in one line that counts up on a terminal, and a line
# every tenth of the way otherwise; the compiler's own lines only when the
# build fails.
build_log=$(mktemp)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f "$build_log"
  rm -rf "${fifos:-}"
}
trap cleanup EXIT

show_progress() {
  local tty=$1 line pct shown=-10
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$build_log"
    [[ $line =~ ^\[\ *([0-9]+)%\] ]] || continue
    pct=${BASH_REMATCH[1]}
    if $tty; then
      printf '\r   building memxfr and regemu: %3d%%' "$pct"
    elif ((pct >= shown + 10)); then
      shown=$((pct - pct % 10))
      printf '   building memxfr and regemu: %d%%\n' "$pct"
    fi
  done
  if $tty; then printf '\n'; fi
}

is_tty=false
[ -t 1 ] && is_tty=true

say "Building memxfr and regemu in $build (a first build takes a few minutes)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >"$build_log" 2>&1 || {
  cat "$build_log"
  exit 1
}
grep -A3 "GoogleTest not found" "$build_log" || true
if ! cmake --build "$build" -j"${JOBS:-2}" --target memxfr regemu 2>&1 | show_progress "$is_tty"; then
  tail -n 40 "$build_log"
  echo "The build failed; its last lines are above." >&2
  exit 1
fi

# The tool's progress is rewritten in place with carriage returns; into a
# file or a pipe only the final line of each area is kept.
shown() {
  if $is_tty; then
    cat
  else
    tr '\r' '\n' | awk 'NF > 0 && !($1 ~ /^(Readed|Writed|Verified)$/ && $2 != $5) && $0 != last { print } { last = $0 }'
  fi
}

run() {  # COMMAND...: shows it, runs it, shows its exit status
  echo "\$ memxfr ${*:2}"
  local status=0
  "$@" | shown || status=$?
  echo "(exit status $status)"
  return "$status"
}

# Starts an emulator on a new pseudo-terminal; its path goes to the variable
# named first.
fifos=$(mktemp -d)
# The demo's own settings: the defaults, whatever memxfr.ini lies next to
# the program.
: >"$fifos/defaults.ini"
export MEMXFR_SETTINGS="$fifos/defaults.ini"
start_emulator() {  # VARIABLE ARGS...
  local var=$1 fifo="$fifos/$1"
  shift
  mkfifo "$fifo"
  "$regemu" --pty --print-path "$@" >"$fifo" &
  pids+=($!)
  local path
  read -r path <"$fifo"
  printf -v "$var" '%s' "$path"
}

mkdir -p "$out"
rm -f "$out/nvr.bin" "$out/fram.bin" "$out/fram.bin.sha256" "$out"/check-*.bin
say "Starting regemu, the bundled emulator of a cash register with 32 KiB of FRAM"
start_emulator first --info 600 --seed 7
echo "   it serves on the pseudo-terminal $first, as a register would on /dev/ttyUSB0"

say "Backing up its NVR and FRAM into $out/"
run "$memxfr" "$first" 115200 R "$out/nvr.bin" "$out/fram.bin"
ls -l "$out/nvr.bin" "$out/fram.bin"

say "Restoring the backup into a second emulated register (its memory holds another pattern)"
start_emulator second --info 600 --seed 8
echo "   it serves on $second"
run "$memxfr" "$second" 115200 W "$out/nvr.bin" "$out/fram.bin"

say "Comparing the second register with the backup"
compare=$("$memxfr" "$second" 115200 V "$out/nvr.bin" "$out/fram.bin" 2>/dev/null) && status=0 || status=$?
if [[ $compare == "Usage :"* ]]; then
  # This build has no compare mode: read the register back and compare the files.
  run "$memxfr" "$second" 115200 R "$out/check-nvr.bin" "$out/check-fram.bin"
  echo "\$ cmp $out/nvr.bin $out/check-nvr.bin && cmp $out/fram.bin $out/check-fram.bin"
  cmp "$out/nvr.bin" "$out/check-nvr.bin" && cmp "$out/fram.bin" "$out/check-fram.bin"
  echo "   the same: the second register holds the backup"
else
  run "$memxfr" "$second" 115200 V "$out/nvr.bin" "$out/fram.bin"
fi

# The closing lines name what this demo built and wrote by their full
# paths, quoted for the shell, so that each command works as printed from
# any folder before anything is installed.
full() { printf '%q' "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
program=$(full "$memxfr")
say "With a real register"
echo "The program is $program: plug in the register's USB serial adapter, find its port with ls -l /dev/serial/by-id/, see $program --help."
echo "Back it up: $program /dev/ttyUSB0 115200 R nvr.bin fram.bin; restore with W, compare with V; check this demo's backup: (cd $(full "$out") && sha256sum -c fram.bin.sha256)"
# The pages the configure step filled in (version included), not their sources.
echo "The manual, settings included: man -l $(full "$build/package/memxfr.1"); the emulator's: man -l $(full "$build/package/regemu.1")"
