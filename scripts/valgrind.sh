#!/usr/bin/env bash
# Runs memxfr under valgrind memcheck against the emulator: a full read, a
# full write, a read back (pty), a read over TCP and a run that fails on a
# device error. Fails on any memcheck error or leak, or a wrong outcome.
#   scripts/valgrind.sh [INFO]     (INFO below 600 = 64 KiB FRAM; default 599)
set -euo pipefail
cd "$(dirname "$0")/.."
info="${1:-599}"
jobs="${JOBS:-2}"
dir="${VALGRIND_BUILD_DIR:-build-valgrind}"
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEMXFR_SANITIZE=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target memxfr regemu
tool="$dir/src/tool/memxfr"
emu="$dir/emulator/regemu"

work="$(mktemp -d)"
emu_pid=""
cleanup() {
  if [ -n "$emu_pid" ]; then kill "$emu_pid" 2>/dev/null || true; wait "$emu_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
printf 'ReadTimeout = 500\nAnswerTimeout = 15\n' >"$work/memxfr.ini"
export MEMXFR_SETTINGS="$work/memxfr.ini"

# Starts the emulator with the given options; PORT is what memxfr is given.
start_emulator() {
  if [ -n "$emu_pid" ]; then kill "$emu_pid"; wait "$emu_pid" 2>/dev/null || true; fi
  coproc EMU { exec "$emu" --print-path --info "$info" "$@"; }
  emu_pid=$EMU_PID
  read -r line <&"${EMU[0]}"
  case "$1" in
    --tcp) port="tcp://127.0.0.1:$line" ;;
    *) port="$line" ;;
  esac
}

# memxfr under memcheck; the expected exit status is the first argument.
memcheck() {
  local want="$1"; shift
  local status=0
  valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=definite,indirect,possible --log-file="$work/vg.log" \
    "$tool" "$@" >"$work/out.txt" 2>"$work/err.txt" || status=$?
  # TIOCEXCL (0x540c) and TIOCNXCL (0x540d) have no size hints for
  # valgrind: a notice, not an error.
  grep -v -e 'unhandled ioctl 0x540c' -e 'unhandled ioctl 0x540d' -e 'spurious value errors' -e 'README_MISSING_SYSCALL' \
    "$work/vg.log" >"$work/vg-report.log" || true
  if [ -s "$work/vg-report.log" ] || [ "$status" -ne "$want" ]; then
    echo "FAILED: memxfr $* -> exit $status (expected $want)" >&2
    cat "$work/vg-report.log" "$work/err.txt" >&2
    exit 1
  fi
  echo "ok: memxfr $* (exit $status, no memcheck report)"
}

start_emulator --pty
memcheck 0 "$port" 115200 R "$work/nvr.bin" "$work/fram.bin"
head -c 4096 /dev/urandom >"$work/nvr2.bin"
head -c "$(stat -c %s "$work/fram.bin")" /dev/urandom >"$work/fram2.bin"
memcheck 0 "$port" 115200 W "$work/nvr2.bin" "$work/fram2.bin"
memcheck 0 "$port" 115200 R "$work/nvr3.bin" "$work/fram3.bin"
cmp "$work/fram2.bin" "$work/fram3.bin"
# On a 64 KiB device the NVR cannot be written; on a 32 KiB one it reads back.
if [ "$info" -ge 600 ]; then cmp "$work/nvr2.bin" "$work/nvr3.bin"; fi

start_emulator --tcp 0
memcheck 0 "$port" 115200 R "$work/nvr4.bin" "$work/fram4.bin"

# Every attempt at the sixth FRAM chunk (offset 320) is refused, so the run
# fails there however slow it is under memcheck: a fault on the Nth request
# alone is stepped over when a slow answer makes the tool ask again.
start_emulator --pty --fault 91@320:every:error=3
memcheck 1 "$port" 115200 R "$work/nvr5.bin" "$work/fram5.bin"
grep -q "Readed 320 bytes of [0-9]* Error data exchange" "$work/out.txt" ||
  { echo "FAILED: the refused read did not end the run at offset 320" >&2; cat "$work/out.txt" >&2; exit 1; }
echo "valgrind: no errors, no leaks"
