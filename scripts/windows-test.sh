#!/usr/bin/env bash
# The Windows build: cross-compiles memxfr.exe and the unit tests with
# mingw-w64 and runs them under Wine, headless:
#   1. unit_tests.exe, among them the console control events (Ctrl-C,
#      Ctrl-Break, closing the console) delivered through the interrupt seam
#   2. the POSIX tests' command-line table (tests/posix/test_cmdline.cpp)
#      against memxfr.exe
#   3. full read and write of both areas through a Wine COM port mapped
#      onto regemu's pseudo-terminal (COM5, and COM12 for the "\\.\" prefix)
#   4. read and write over tcp:// and udp:// to regemu
#   5. settings file and session log next to the program, in a Cyrillic folder
#   6. the image files: one file named twice, bad and long images
#   7. Russian text and Cyrillic file names redirected to files: UTF-8
#   8. the zip (scripts/package.sh zip) as a user gets it: a full read on
#      COM5 by its memxfr.exe with its memxfr.ini (step 3), its files, the
#      version resource, and no DLLs from the compiler
#   9. the digest file a read leaves beside the FRAM image, a restore of a
#      changed image refused by it, and mode V against an unchanged and a
#      changed device
#  10. the lock on a backup (a second read of the same files refused while
#      the first runs) and a closed pipe on standard output
#  11. the undo pair a restore keeps, restored, and the report's lines
#  12. the zip's regemu.exe under Wine against the zip's memxfr.exe: a
#      backup that equals the emulator's memory, a restore through faults,
#      and the memory saved when Ctrl-C stops it
#  13. the zip's demo.cmd (wine cmd /c demo.cmd): exit 0, three "Finished.",
#      its emulators stopped; again from a read-only folder (into %TEMP%)
#  14. settings files saved in the ANSI code page, and a line in neither
# Exits non-zero on any failure. Needs root (apt-get, and a private mount
# namespace in which the machine's serial devices are masked, so that
# neither Wine's port discovery nor a test can ever touch a real UART).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-2}

# --- a private mount namespace with the real serial devices masked --------
if [ -z "${MEMXFR_WIN_MASKED:-}" ]; then
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "FAIL: cannot create a private mount namespace (unshare -m); refusing to start Wine," >&2
    echo "      whose port discovery would open the machine's serial devices." >&2
    exit 1
  fi
  exec env MEMXFR_WIN_MASKED=1 unshare -m --propagation private bash "$0" "$@"
fi
MASKED=()
for dev in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA*; do
  [ -e "$dev" ] || continue
  mount --bind /dev/null "$dev" || { echo "FAIL: cannot mask $dev" >&2; exit 1; }
  MASKED+=("$dev")
done
is_masked() {
  local d
  for d in "${MASKED[@]}"; do [ "$d" = "$1" ] && return 0; done
  return 1
}

# --- packages -------------------------------------------------------------
bash scripts/deps.sh cmake make g++ libgtest-dev g++-mingw-w64-x86-64-posix wine wine64 groff-base || {
  echo "FAIL: cannot install the packages the Windows build needs" >&2
  exit 1
}

# --- builds -----------------------------------------------------------------
echo "== cross-building into build-win/"
cmake --no-warn-unused-cli -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null &&
  cmake --build build-win -j"$JOBS" --target memxfr regemu unit_tests >/dev/null || { echo "FAIL: Windows build" >&2; exit 1; }
# The emulator and the command-line test run natively; HOST_BUILD_DIR may
# name an existing Linux build.
HOST_BUILD_DIR=${HOST_BUILD_DIR:-build-win-host}
echo "== building the Linux emulator and POSIX tests into $HOST_BUILD_DIR/"
cmake -S . -B "$HOST_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
  cmake --build "$HOST_BUILD_DIR" -j"$JOBS" --target regemu posix_tests >/dev/null || { echo "FAIL: host build" >&2; exit 1; }

# The zip, unpacked as a user would (step 8).
echo "== packaging the zip"
bash scripts/package.sh zip >/dev/null || { echo "FAIL: scripts/package.sh zip" >&2; exit 1; }
VERSION=$(sed -n 's/^project(memxfr VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
ZIP=$ROOT/dist/memxfr-$VERSION-win64.zip

EXE=$ROOT/build-win/src/tool/memxfr.exe
UNIT=$ROOT/build-win/tests/unit_tests.exe
REGEMU=$ROOT/$HOST_BUILD_DIR/emulator/regemu
POSIX_TESTS=$ROOT/$HOST_BUILD_DIR/tests/posix_tests
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)

# --- Wine, headless, in a throw-away prefix ------------------------------------
WORK=$(mktemp -d)
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
EMU_PIDS=()
cleanup() {
  for pid in "${EMU_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wineserver -k >/dev/null 2>&1 </dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# Wine's helper processes inherit the streams of the program that boots the
# prefix: every Wine run writes to files, never to a pipe.
wine_run() {  # OUT ERR PROGRAM ARGS...
  local out=$1 err=$2
  shift 2
  timeout 120 "$WINE" "$@" >"$out" 2>"$err" </dev/null
}
start_wineserver() { wineserver -p </dev/null >/dev/null 2>&1; }

ZIPDIR=$WORK/zip/memxfr-$VERSION-win64
mkdir -p "$WORK/zip"
(cd "$WORK/zip" && cmake -E tar xf "$ZIP") || { echo "FAIL: cannot unpack $ZIP" >&2; exit 1; }

echo "== Wine prefix in a temporary folder ($SECONDS s)"
start_wineserver
wine_run /dev/null /dev/null wineboot -i || { echo "FAIL: Wine prefix" >&2; exit 1; }

PASSED=0
FAILED=0
FAILS=()
pass() { PASSED=$((PASSED + 1)); echo "  ok    $1"; }
fail() { FAILED=$((FAILED + 1)); FAILS+=("$1"); echo "  FAIL  $1${2:+: $2}"; }

# Expected console text is written here without its final line end and
# with LF lines; the Windows program ends every line with CR LF.
area_text() {  # TITLE VERB SIZE
  local s="$1 ...\n" n
  for ((n = 64; n <= $3; n += 64)); do s+="\r$2 $n bytes of $3 "; done
  printf '%s' "$s\r$2 $3 bytes of $3 \n"
}
run_text() {  # R|W|V FRAMSIZE
  if [ "$1" = R ]; then
    printf '%b' "$(area_text "Reading NVR" Readed 4096)$(area_text "Reading FRAM" Readed "$2")Finished."
  elif [ "$1" = V ]; then
    printf '%b' "$(area_text "Verifying NVR" Verified 4096)$(area_text "Verifying FRAM" Verified "$2")Finished."
  else
    printf '%b' "$(area_text "Writing NVR" Writed 4096)$(area_text "Writing FRAM" Writed "$2")Finished."
  fi
}

# Runs memxfr.exe in $WORK/run with no settings file; sets RC, OUT, ERR files.
run_exe() {
  mkdir -p "$WORK/run"
  (cd "$WORK/run" && MEMXFR_SETTINGS= timeout 180 "$WINE" "$EXE" "$@" >"$WORK/out" 2>"$WORK/err" </dev/null)
  RC=$?
}
expect_run() {  # NAME EXPECTED-RC EXPECTED-STDOUT(LF lines) ARGS...
  local name=$1 rc=$2 want=$3
  shift 3
  run_exe "$@"
  if [ -n "$want" ]; then printf '%s\n' "$want" | sed 's/$/\r/' >"$WORK/want"; else : >"$WORK/want"; fi
  if [ "$RC" -ne "$rc" ]; then
    fail "$name" "exit status $RC, expected $rc; stdout: $(head -c 300 "$WORK/out" | od -c | head -3 | tr -s ' ')"
  elif ! cmp -s "$WORK/want" "$WORK/out"; then
    fail "$name" "stdout differs: got $(head -c 200 "$WORK/out" | od -c | head -4 | tr -s ' ')"
  else
    pass "$name"
  fi
}
same_file() {  # NAME A B
  if cmp -s "$2" "$3"; then pass "$1"; else fail "$1" "$(cmp "$2" "$3" 2>&1 | head -1)"; fi
}

# --- 1. unit tests ---------------------------------------------------------------
echo "== 1. unit tests under Wine ($SECONDS s)"
wine_run "$WORK/unit.out" "$WORK/unit.err" "$UNIT"
rc=$?
summary=$(grep -E '^\[  (PASSED|FAILED)  \]|tests? from .* ran' "$WORK/unit.out" | tr -s ' ' | tr '\n' ' ')
if [ "$rc" -eq 0 ] && grep -q '^\[  PASSED  \]' "$WORK/unit.out" && ! grep -q '^\[  FAILED  \]' "$WORK/unit.out"; then
  pass "unit_tests.exe ($summary)"
else
  grep -E '^\[  FAILED  \]' "$WORK/unit.out" | head -20
  fail "unit_tests.exe" "exit status $rc; $summary"
fi
# A headless Wine has no console to send control events to: they go through
# the seam that runs the handler's body. Named here, so that losing them shows.
for t in TheFirstInterruptionIsNotedByNumberAndTheProcessGoesOn ASecondInterruptionEndsTheProcessAtOnce \
  ACloseEventWaitsForTheRunToFinishItsStatement; do
  if grep -q "^\[       OK \] InterruptTest\.$t " "$WORK/unit.out"; then
    pass "console control events through the seam: $t"
  else
    fail "console control events through the seam: $t" "not run or failed"
  fi
done

# --- 2. command line -------------------------------------------------------------
# The rows of the POSIX command-line test, run against memxfr.exe: the test
# starts the program MEMXFR_CMDLINE_PROGRAM names through
# MEMXFR_CMDLINE_RUNNER and reads its output through pipes. Wine's helper
# processes, when a run has to start them again, inherit those pipes and
# hold them open for seconds after the program ends; so the runner, a
# wrapper, lets Wine write to files and hands them back.
echo "== 2. command line of memxfr.exe: the POSIX tests' table ($SECONDS s)"
RUNNER=$WORK/wine-to-files
cat >"$RUNNER" <<EOF
#!/usr/bin/env bash
out=\$(mktemp) err=\$(mktemp)
timeout 50 "$WINE" "\$@" >"\$out" 2>"\$err" </dev/null
rc=\$?
cat "\$out"
cat "\$err" >&2
rm -f "\$out" "\$err"
exit \$rc
EOF
chmod +x "$RUNNER"
mkdir -p "$WORK/run"
(cd "$WORK/run" && MEMXFR_CMDLINE_PROGRAM=$EXE MEMXFR_CMDLINE_RUNNER=$RUNNER timeout 600 "$POSIX_TESTS" \
  --gtest_filter='Arguments/CommandLine.*:CommandLineQuestions.*:Messages/SettingsMessages.*' \
  >"$WORK/cmdline.out" 2>&1 </dev/null)
rc=$?
# One check per row; a row skipped on Windows says why.
while read -r verdict name; do
  case "$verdict" in
    OK) pass "cmdline $name" ;;
    FAILED) fail "cmdline $name" ;;
    SKIPPED) echo "  skip  cmdline $name: $(grep -B1 -F "] Arguments/CommandLine.PrintsAndExitsAsExpected/$name (" "$WORK/cmdline.out" | head -1)" ;;
  esac
done < <(sed -n -E 's/^\[ +(OK|FAILED|SKIPPED) +\] (Arguments\/CommandLine\.[A-Za-z]+\/|Messages\/SettingsMessages\.[A-Za-z]+\/|CommandLineQuestions\.)([A-Za-z0-9_]+)[ ,].*\([0-9]+ ms\)$/\1 \3/p' "$WORK/cmdline.out")
# The whole run counts too, so that a filter matching nothing or a crash
# between rows cannot pass.
ran=$(sed -n -E 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' "$WORK/cmdline.out")
summary=$(grep -E '^\[  (PASSED|FAILED|SKIPPED) +\] [0-9]+ tests?' "$WORK/cmdline.out" | sed 's/, listed below://' | tr -s ' ' | tr '\n' ' ')
if [ "$rc" -eq 0 ] && [ "${ran:-0}" -gt 0 ] && grep -q '^\[  PASSED  \] [1-9]' "$WORK/cmdline.out"; then
  pass "command-line table: $ran rows ran ($summary)"
else
  grep -vE '^\[ (RUN|      OK) ' "$WORK/cmdline.out" | head -80
  fail "command-line table" "exit status $rc, ${ran:-no} rows ran; $summary"
fi
USAGE='Usage : Memxfr Port Baudrate Mode NVR-File FRAM-File
      where Port = COM1,COM2 ...
            BaudRate = 9600, 19200,38400, 57600, 115200
            Mode = R to read and W to write'

# --- emulator helpers --------------------------------------------------------------
make_image() { head -c "$2" /dev/urandom >"$1"; }
# Starts regemu with ARGS; EMU_WHERE gets the pty path or port number.
start_emu() {
  local fifo=$WORK/emu.fifo.$RANDOM
  mkfifo "$fifo"
  "$REGEMU" --print-path "$@" >"$fifo" 2>"$WORK/emu.err" &
  EMU_PID=$!
  EMU_PIDS+=("$EMU_PID")
  EMU_WHERE=""
  read -r -t 10 EMU_WHERE <"$fifo"
  rm -f "$fifo"
  [ -n "$EMU_WHERE" ]
}
stop_emu() {  # saves its images (--save-nvr/--save-fram) on SIGTERM
  kill -TERM "$EMU_PID" 2>/dev/null
  wait "$EMU_PID" 2>/dev/null
}

# --- 3. serial, through Wine COM ports mapped onto regemu's pty --------------------------
echo "== 3. serial port: COM5 and COM12 mapped onto regemu's pseudo-terminal ($SECONDS s)"
D=$WORK/serial
mkdir -p "$D"
make_image "$D/n0" 4096
make_image "$D/f0" 32768
make_image "$D/n1" 4096
make_image "$D/f1" 32768
serial_ok=false
if start_emu --pty --info 600 --nvr "$D/n0" --fram "$D/f0" --save-nvr "$D/saved-n" --save-fram "$D/saved-f"; then
  PTY=$EMU_WHERE
  case "$PTY" in /dev/pts/*) ;; *) PTY="" ;; esac
  if [ -n "$PTY" ]; then
    wine_run /dev/null /dev/null reg add 'HKLM\Software\Wine\Ports' /v COM5 /t REG_SZ /d "$PTY" /f
    wine_run /dev/null /dev/null reg add 'HKLM\Software\Wine\Ports' /v COM12 /t REG_SZ /d "$PTY" /f
    # The port devices are made when Wine starts: restart it, then look.
    wineserver -k >/dev/null 2>&1 </dev/null
    wineserver -w >/dev/null 2>&1 </dev/null
    start_wineserver
    wine_run "$WORK/ports.out" /dev/null reg query 'HKLM\Software\Wine\Ports'
    for _ in $(seq 50); do
      [ "$(readlink "$WINEPREFIX/dosdevices/com5")" = "$PTY" ] &&
        [ "$(readlink "$WINEPREFIX/dosdevices/com12")" = "$PTY" ] && break
      sleep 0.2
    done
    # Every COM device of the prefix leads to this test's pty or to a
    # machine serial device that is masked here (Wine lists /dev/ttyS0 as
    # COM1 by itself).
    serial_ok=true
    for link in "$WINEPREFIX"/dosdevices/com*; do
      [ -e "$link" ] || [ -L "$link" ] || continue
      target=$(readlink "$link")
      if [ "$target" != "$PTY" ] && ! is_masked "$target"; then
        serial_ok=false
        fail "serial mapping" "$(basename "$link") -> $target, neither the test's pty $PTY nor masked"
      fi
    done
    if [ "$(readlink "$WINEPREFIX/dosdevices/com5")" != "$PTY" ] ||
      [ "$(readlink "$WINEPREFIX/dosdevices/com12")" != "$PTY" ]; then
      serial_ok=false
      fail "serial mapping" "com5/com12 do not point at $PTY: $(ls -l "$WINEPREFIX/dosdevices" | tr '\n' ' ')"
    fi
  else
    fail "serial emulator" "regemu printed '$EMU_WHERE', not a pty"
  fi
else
  fail "serial emulator" "regemu did not start: $(cat "$WORK/emu.err")"
fi
if $serial_ok; then
  pass "COM5 and COM12 lead to $PTY and nowhere else"
  expect_run "serial read COM5 115200" 0 "$(run_text R 32768)" COM5 115200 R "$D/r-n" "$D/r-f"
  same_file "serial read: NVR image is the device's" "$D/n0" "$D/r-n"
  same_file "serial read: FRAM image is the device's" "$D/f0" "$D/r-f"
  # COM12 exists only as a device name: opened without "\\.\" it would be
  # a plain file in the working folder.
  expect_run "serial read COM12 (opened as \\\\.\\COM12)" 0 "$(run_text R 32768)" COM12 '$E100' r "$D/r12-n" "$D/r12-f"
  same_file "serial read COM12: FRAM image" "$D/f0" "$D/r12-f"
  expect_run "serial write COM5 9600" 0 "$(run_text W 32768)" COM5 9600 W "$D/n1" "$D/f1"
  expect_run "serial read back COM5 57600" 0 "$(run_text R 32768)" COM5 57600 R "$D/b-n" "$D/b-f"
  same_file "serial read back: NVR" "$D/n1" "$D/b-n"
  same_file "serial read back: FRAM" "$D/f1" "$D/b-f"
  # The zip's program, in its own folder with the memxfr.ini it ships.
  EXE_SAVED=$EXE
  EXE=$ZIPDIR/memxfr.exe
  expect_run "zip: full read on COM5 by its memxfr.exe with its memxfr.ini" 0 "$(run_text R 32768)" \
    COM5 115200 R "$D/z-n" "$D/z-f"
  same_file "zip: NVR image" "$D/n1" "$D/z-n"
  same_file "zip: FRAM image" "$D/f1" "$D/z-f"
  EXE=$EXE_SAVED
  # Not checked here, by Wine's limits rather than the program's: exclusive
  # opening (Wine does not enforce it; the POSIX tests check it on Linux)
  # and the DTR/RTS/CTS lines (modem-line calls fail on a pseudo-terminal).
  echo "  skip  exclusive open of a COM port: Wine does not enforce it"
  echo "  skip  DTR/RTS/CTS line states: Wine's modem-line calls fail on a pseudo-terminal"
  stop_emu
  same_file "serial write: the emulator holds the written NVR" "$D/n1" "$D/saved-n"
  same_file "serial write: the emulator holds the written FRAM" "$D/f1" "$D/saved-f"
else
  fail "serial transfers" "not run: the COM port mapping could not be verified"
fi

# --- 4. network ----------------------------------------------------------------------
net_round() {  # tcp|udp INFO FRAMSIZE
  local proto=$1 info=$2 size=$3 N=$WORK/$1
  mkdir -p "$N"
  make_image "$N/n0" 4096
  make_image "$N/f0" "$size"
  make_image "$N/n1" 4096
  make_image "$N/f1" "$size"
  if ! start_emu "--$proto" 0 --info "$info" --nvr "$N/n0" --fram "$N/f0" --save-nvr "$N/saved-n" --save-fram "$N/saved-f"; then
    fail "$proto emulator" "regemu did not start: $(cat "$WORK/emu.err")"
    return
  fi
  local url=$proto://127.0.0.1:$EMU_WHERE
  expect_run "$proto read" 0 "$(run_text R "$size")" "$url" 115200 R "$N/r-n" "$N/r-f"
  same_file "$proto read: NVR image" "$N/n0" "$N/r-n"
  same_file "$proto read: FRAM image" "$N/f0" "$N/r-f"
  expect_run "$proto write" 0 "$(run_text W "$size")" "$url" 115200 W "$N/n1" "$N/f1"
  stop_emu
  same_file "$proto write: the emulator holds the written FRAM" "$N/f1" "$N/saved-f"
  if [ "$size" -eq 32768 ]; then
    same_file "$proto write: the emulator holds the written NVR" "$N/n1" "$N/saved-n"
  else
    # On a 64 KiB device the NVR window is not writable: its writes land in
    # the top of the FRAM, which the FRAM write then overwrites.
    same_file "$proto write: the NVR of a 64 KiB device is unchanged" "$N/n0" "$N/saved-n"
  fi
}
echo "== 4. network: tcp:// (32 KiB FRAM) and udp:// (64 KiB FRAM) ($SECONDS s)"
net_round tcp 600 32768
net_round udp 599 65536

# --- 5. settings and session log next to the program -------------------------------------
echo "== 5. settings file and session log next to memxfr.exe, in a folder named in Cyrillic ($SECONDS s)"
BIN="$WORK/папка мастера"
mkdir -p "$BIN"
cp "$EXE" "$BIN/memxfr.exe"
printf 'Password = TOOLONG\r\n' >"$BIN/memxfr.ini"
EXE_SAVED=$EXE
EXE="$BIN/memxfr.exe"
run_exe COM9 9600 R n.bin f.bin
if [ "$RC" -eq 1 ] && [ ! -s "$WORK/out" ] && grep -q Password "$WORK/err"; then
  pass "a bad memxfr.ini next to the program stops the run"
  if iconv -f UTF-8 -t UTF-8 "$WORK/err" >/dev/null 2>&1 && grep -qF "папка мастера" "$WORK/err"; then
    pass "the Cyrillic folder of memxfr.ini is named in UTF-8 on standard error"
  else
    fail "the Cyrillic folder of memxfr.ini is named in UTF-8 on standard error" "$(od -An -c "$WORK/err" | head -4)"
  fi
else
  fail "a bad memxfr.ini next to the program stops the run" "exit $RC, stdout '$(cat "$WORK/out")', stderr '$(cat "$WORK/err")'"
fi
printf '[memxfr]\r\nLog = yes\r\nReadTimeout = 300\r\n' >"$BIN/memxfr.ini"
L=$WORK/logrun
mkdir -p "$L"
make_image "$L/n0" 4096
make_image "$L/f0" 32768
if start_emu --tcp 0 --info 600 --nvr "$L/n0" --fram "$L/f0"; then
  expect_run "read with Log = yes" 0 "$(run_text R 32768)" "tcp://127.0.0.1:$EMU_WHERE" 9600 R "$L/r-n" "$L/r-f"
  same_file "read with Log = yes: FRAM image" "$L/f0" "$L/r-f"
  stop_emu
  # The opening line carries the version; request frames are logged with "->".
  if grep -aq '2\.1\.38' "$BIN/memxfr.log" 2>/dev/null && grep -aq -- '->' "$BIN/memxfr.log"; then
    pass "memxfr.log written next to the program ($(wc -l <"$BIN/memxfr.log") lines)"
  else
    fail "memxfr.log written next to the program" "$(ls -la "$BIN")"
  fi
else
  fail "log emulator" "regemu did not start: $(cat "$WORK/emu.err")"
fi
EXE=$EXE_SAVED

# --- 6. image files --------------------------------------------------------------------
echo "== 6. image files: one file named twice, bad and long images, reasons in the system's text ($SECONDS s)"
expect_err() {  # NAME PATTERN: standard error of the last run holds PATTERN (grep -E)
  if grep -Eq "$2" "$WORK/err"; then pass "$1"; else fail "$1" "stderr: $(head -c 300 "$WORK/err")"; fi
}
R=$WORK/run
mkdir -p "$R"
printf 'an earlier backup' >"$R/old.bin"
ln -f "$R/old.bin" "$R/hard.bin"
# Refused before the port is opened: COM9 is not mapped, so an attempt to
# open it would print its own message.
expect_run "read refused: one name in two cases" 1 "" COM9 9600 R n.bin N.BIN
expect_err "read refused: one name in two cases, the reason" 'are one file \(both name .*n\.bin\)'
expect_run "read refused: a hard link" 1 "" COM9 9600 R old.bin hard.bin
expect_err "read refused: a hard link, the reason" 'are one file \(one file under two names'
same_file "read refused: the earlier backup is untouched" <(printf 'an earlier backup') "$R/old.bin"
I=$WORK/images
mkdir -p "$I"
make_image "$I/n0" 4096
make_image "$I/f0" 32768
make_image "$I/n1" 4096
make_image "$I/f1" 65536
head -c 1000 "$I/f1" >"$I/f-short"
head -c 40000 "$I/f1" >"$I/f-long"
if start_emu --tcp 0 --info 600 --nvr "$I/n0" --fram "$I/f0" --save-nvr "$I/saved-n" --save-fram "$I/saved-f"; then
  url=tcp://127.0.0.1:$EMU_WHERE
  # The images are read before the port is opened: nothing is exchanged.
  expect_run "write: FRAM image missing" 1 "$(printf 'Error file <%s> reading ...' "$I/none")" \
    "$url" 9600 W "$I/n1" "$I/none"
  expect_err "write: FRAM image missing, the system's text and code" "^Cannot read $I/none: .+ \\(2\\)"
  expect_run "write: FRAM image short" 1 "$(printf 'Error file <%s> reading ...' "$I/f-short")" \
    "$url" 9600 W "$I/n1" "$I/f-short"
  expect_err "write: FRAM image short, no stale system text" \
    "^Cannot read $I/f-short: holds 1000 of 32768 bytes; nothing was sent to the device.?\$"
  stop_emu
  same_file "write refused: the device's NVR is untouched" "$I/n0" "$I/saved-n"
  same_file "write refused: the device's FRAM is untouched" "$I/f0" "$I/saved-f"
else
  fail "image emulator" "regemu did not start: $(cat "$WORK/emu.err")"
fi
if start_emu --tcp 0 --info 600 --nvr "$I/n0" --fram "$I/f0" --save-fram "$I/saved-f"; then
  # The other model's size is another register's backup: refused before
  # the first write.
  expect_run "write: a 64 KiB FRAM image for a 32 KiB device is refused" 1 "" \
    "tcp://127.0.0.1:$EMU_WHERE" 9600 W "$I/n1" "$I/f1"
  expect_err "write: the refusal names the other model" "holds 65536 bytes, the FRAM of the other model"
  expect_run "write: a FRAM image longer than its area" 0 "$(run_text W 32768)" \
    "tcp://127.0.0.1:$EMU_WHERE" 9600 W "$I/n1" "$I/f-long"
  expect_err "write: the long image's warning names both sizes" "holds 40000 bytes, more than the 32768 bytes"
  stop_emu
  same_file "write: the first 32 KiB of the long image were sent" <(head -c 32768 "$I/f1") "$I/saved-f"
else
  fail "image emulator" "regemu did not start: $(cat "$WORK/emu.err")"
fi

# --- 7. Russian text and Cyrillic names, redirected ---------------------------------------
# Redirected to a file, the text arrives as UTF-8 bytes (a console would get
# it through the wide console call, which a headless Wine does not offer).
echo "== 7. Russian text and Cyrillic file names on redirected output are UTF-8 ($SECONDS s)"
utf8_ok() { iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1; }
has_text() { grep -qF -- "$2" "$1"; }
U=$WORK/utf8
mkdir -p "$U"
if start_emu --tcp 0 --info 600 --fault 91:every:error=3; then
  url=tcp://127.0.0.1:$EMU_WHERE
  run_exe "$url" 9600 R "$U/образ NVR.bin" "$U/образ FRAM.bin"
  if [ "$RC" -eq 1 ] && has_text "$WORK/out" $'Error data exchange\r' && utf8_ok "$WORK/err" &&
    has_text "$WORK/err" "Некорректный формат или параметр команды"; then
    pass "device error description on standard error is UTF-8"
  else
    fail "device error description on standard error is UTF-8" \
      "exit $RC, stdout '$(tr -d '\r' <"$WORK/out" | tail -1)', stderr $(head -c 200 "$WORK/err" | od -An -tx1 | head -3 | tr -s ' \n' ' ')"
  fi
  run_exe "$url" 9600 W "нет образа.bin" "$U/f.bin"
  if [ "$RC" -eq 1 ] && utf8_ok "$WORK/out" && has_text "$WORK/out" $'Error file <нет образа.bin> reading ...\r' &&
    utf8_ok "$WORK/err" && has_text "$WORK/err" "нет образа.bin"; then
    pass "Cyrillic file name on standard output and error is UTF-8"
  else
    fail "Cyrillic file name on standard output and error is UTF-8" \
      "exit $RC, stdout $(od -An -tx1 "$WORK/out" | tail -3 | tr -s ' \n' ' ')"
  fi
  stop_emu
else
  fail "utf8 emulator" "regemu did not start: $(cat "$WORK/emu.err")"
fi

# --- 8. the zip ---------------------------------------------------------------------
echo "== 8. $(basename "$ZIP") ($(stat -c %s "$ZIP") bytes) ($SECONDS s)"
listing=$(cd "$ZIPDIR" && ls | tr '\n' ' ')
if [ "$listing" = "CHANGELOG.txt LICENSE.txt README.txt demo.cmd memxfr.exe memxfr.ini regemu.exe regemu.txt " ]; then
  pass "zip holds memxfr.exe, memxfr.ini, regemu.exe, demo.cmd, regemu.txt, README.txt, LICENSE.txt, CHANGELOG.txt"
else
  fail "zip contents" "$listing"
fi
# The settings file is the README's example, with CR LF line ends, as are the texts.
awk '/^```ini$/ && !done {f = 1; next} f && /^```$/ {f = 0; done = 1} f' README.md >"$WORK/readme.ini"
if tr -d '\r' <"$ZIPDIR/memxfr.ini" | cmp -s - "$WORK/readme.ini" &&
  [ "$(grep -c $'\r$' "$ZIPDIR/memxfr.ini")" -eq "$(wc -l <"$ZIPDIR/memxfr.ini")" ]; then
  pass "zip: memxfr.ini is the README's example, CR LF lines"
else
  fail "zip: memxfr.ini is the README's example, CR LF lines" "$(od -c "$ZIPDIR/memxfr.ini" | head -3 | tr -s ' ')"
fi
for text in README.txt LICENSE.txt CHANGELOG.txt demo.cmd; do
  src=${text%.txt}.md
  [ "$text" = LICENSE.txt ] && src=LICENSE
  # The zip's README is the Windows user's, not the developers' README.md.
  [ "$text" = README.txt ] && src=docs/user/README-windows.txt
  [ "$text" = demo.cmd ] && src=scripts/demo.cmd
  if tr -d '\r' <"$ZIPDIR/$text" | cmp -s - "$src" &&
    [ "$(grep -c $'\r$' "$ZIPDIR/$text")" -eq "$(wc -l <"$ZIPDIR/$text")" ]; then
    pass "zip: $text is $src with CR LF lines"
  else
    fail "zip: $text is $src with CR LF lines"
  fi
done
# The emulator's manual page as plain text: its sections, no formatting codes.
if grep -q $'^OPTIONS\r$' "$ZIPDIR/regemu.txt" && grep -q -- '--detach' "$ZIPDIR/regemu.txt" &&
  ! LC_ALL=C grep -q $'[\x08\x1b]' "$ZIPDIR/regemu.txt" && ! LC_ALL=C grep -q $'[\x80-\xff]' "$ZIPDIR/regemu.txt" &&
  [ "$(grep -c $'\r$' "$ZIPDIR/regemu.txt")" -eq "$(wc -l <"$ZIPDIR/regemu.txt")" ]; then
  pass "zip: regemu.txt is the emulator's manual as ASCII text with CR LF lines"
else
  fail "zip: regemu.txt is the emulator's manual as ASCII text with CR LF lines" "$(head -c 200 "$ZIPDIR/regemu.txt" | od -c | head -3)"
fi
# Linked statically: only the system's DLLs are imported.
for program in memxfr.exe regemu.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$ZIPDIR/$program" | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')
  if [ -n "$dlls" ] && ! grep -qiE 'libstdc|libgcc|winpthread' <<<"$dlls"; then
    pass "zip: $program needs no compiler DLLs ($dlls)"
  else
    fail "zip: $program needs no compiler DLLs" "imports: $dlls"
  fi
done
# The version resource Explorer shows.
x86_64-w64-mingw32-windres -i "$ZIPDIR/memxfr.exe" -O rc >"$WORK/resource.rc" 2>&1
IFS=. read -r major minor patch <<<"$VERSION"
if grep -q "FILEVERSION $major, $minor, $patch, 0" "$WORK/resource.rc" &&
  grep -qF "VALUE \"FileVersion\", \"$VERSION\"" "$WORK/resource.rc" &&
  grep -qF "VALUE \"ProductVersion\", \"$VERSION" "$WORK/resource.rc" &&
  grep -q 'VALUE "FileDescription"' "$WORK/resource.rc" && grep -q 'VALUE "LegalCopyright", ".*MIT' "$WORK/resource.rc"; then
  pass "zip: memxfr.exe carries the version resource of $VERSION"
else
  fail "zip: memxfr.exe carries the version resource of $VERSION" "$(grep -E 'VERSION|VALUE' "$WORK/resource.rc" | tr -s ' ' | tr '\n' ' ')"
fi
EXE_SAVED=$EXE
EXE=$ZIPDIR/memxfr.exe
run_exe
printf '%s\n' "$USAGE" | sed 's/$/\r/' >"$WORK/want"
if [ "$RC" -eq 1 ] && cmp -s "$WORK/want" "$WORK/out" && grep -q "^memxfr $VERSION" "$WORK/err"; then
  pass "zip: memxfr.exe without arguments: the usage text on stdout, the version on stderr"
else
  fail "zip: memxfr.exe without arguments" "exit $RC, stderr '$(cat "$WORK/err")'"
fi
EXE=$EXE_SAVED

# --- 9. the digest file and compare mode ------------------------------------------
echo "== 9. the digest file and mode V ($SECONDS s)"
G=$WORK/digest
mkdir -p "$G"
make_image "$G/n0" 4096
make_image "$G/f0" 32768
make_image "$G/n1" 4096
make_image "$G/f1" 32768
sha() { sha256sum <"$1" | cut -d' ' -f1; }
# The first offset at which two files differ (cmp counts from 1).
first_difference() { cmp -l "$1" "$2" | awk 'NR == 1 {print $1 - 1}'; }
if start_emu --tcp 0 --info 600 --nvr "$G/n0" --fram "$G/f0" --save-nvr "$G/saved-n" --save-fram "$G/saved-f"; then
  url=tcp://127.0.0.1:$EMU_WHERE
  expect_run "digest: read" 0 "$(run_text R 32768)" "$url" 115200 R "$G/n.bin" "$G/f.bin"
  # Both images in the FRAM image's folder: the lines name them bare.
  printf '%s  n.bin\n%s  f.bin\n' "$(sha "$G/n0")" "$(sha "$G/f0")" >"$WORK/want-digest"
  same_file "digest: f.bin.sha256 holds the SHA-256 of both images" "$WORK/want-digest" "$G/f.bin.sha256"
  if (cd "$G" && sha256sum --quiet -c f.bin.sha256 >"$WORK/sha.out" 2>&1); then
    pass "digest: sha256sum -c passes in the FRAM image's folder"
  else
    fail "digest: sha256sum -c passes in the FRAM image's folder" "$(head -c 300 "$WORK/sha.out")"
  fi
  expect_run "mode V: the device holds the backup" 0 "$(run_text V 32768)" "$url" 115200 V "$G/n.bin" "$G/f.bin"
  cp "$G/f.bin" "$G/f.good"
  # One byte of the FRAM image inverted, as a copy gone wrong would leave it.
  byte=$(od -An -tu1 -j20000 -N1 "$G/f.bin" | tr -d ' ')
  printf "\\$(printf '%03o' $((byte ^ 0xFF)))" | dd of="$G/f.bin" bs=1 seek=20000 conv=notrunc status=none
  expect_run "digest: a write of a FRAM image changed after the read is refused" 1 "" \
    "$url" 115200 W "$G/n.bin" "$G/f.bin"
  expect_err "digest: the refusal names the changed image" "^Refused: .*f\.bin does not match .*f\.bin\.sha256"
  stop_emu
  same_file "digest: the refused write and mode V left the device's NVR as it was" "$G/n0" "$G/saved-n"
  same_file "digest: the refused write and mode V left the device's FRAM as it was" "$G/f0" "$G/saved-f"
  cp "$G/f.good" "$G/f.bin"
else
  fail "digest emulator" "regemu did not start: $(cat "$WORK/emu.err")"
fi
# The same backup against a device whose memory is another.
if start_emu --tcp 0 --info 600 --nvr "$G/n1" --fram "$G/f1" --save-fram "$G/saved-f1"; then
  expect_run "mode V: a changed device differs" 1 \
    "$(printf '%b' "$(area_text "Verifying NVR" Verified 4096)Error verifying NVR: differs at offset $(first_difference "$G/n.bin" "$G/n1")\n$(area_text "Verifying FRAM" Verified 32768)Error verifying FRAM: differs at offset $(first_difference "$G/f.bin" "$G/f1")")" \
    "tcp://127.0.0.1:$EMU_WHERE" 115200 V "$G/n.bin" "$G/f.bin"
  stop_emu
  same_file "mode V: the device's FRAM was not written" "$G/f1" "$G/saved-f1"
else
  fail "digest emulator" "regemu did not start: $(cat "$WORK/emu.err")"
fi
same_file "mode V: the FRAM image was not written" "$G/f.good" "$G/f.bin"

# --- 10. one run per backup, and a closed pipe -------------------------------------
echo "== 10. the lock on a backup and a closed pipe on standard output ($SECONDS s)"
K=$WORK/lock
mkdir -p "$K/sub"
if start_emu --tcp 0 --info 600 --latency-ms 2; then
  url=tcp://127.0.0.1:$EMU_WHERE
  (cd "$WORK/run" && MEMXFR_SETTINGS= timeout 180 "$WINE" "$EXE" "$url" 115200 R "$K/n.bin" "$K/f.bin" \
    >"$WORK/first.out" 2>"$WORK/first.err" </dev/null) &
  first=$!
  for _ in $(seq 200); do [ -e "$K/.f.bin.lock.partial" ] && break; sleep 0.05; done
  # The same files named another way, from another run: refused at once.
  expect_run "lock: a second read of the same files is refused" 1 "" "$url" 115200 R "$K/sub/../n.bin" "$K/f.bin"
  expect_err "lock: the refusal names the other run" 'is being written by another run \(process [0-9]+\)'
  wait "$first"
  if [ $? -eq 0 ] && (cd "$K" && sha256sum --quiet -c f.bin.sha256 >/dev/null 2>&1); then
    pass "lock: the first read completed its pair and digest"
  else
    fail "lock: the first read completed its pair and digest" "$(head -c 300 "$WORK/first.err")"
  fi
  left=$(cd "$K" && ls -A | grep -v '^sub$' | tr '\n' ' ')
  if [ "$left" = "f.bin f.bin.sha256 n.bin " ]; then pass "lock: nothing left beside the pair"; else fail "lock: nothing left beside the pair" "$left"; fi
  # Standard output into a pipe whose reader is gone: the read still
  # commits, and the status says that output was lost.
  rm -f "$K/f.bin.sha256"
  (cd "$WORK/run" && MEMXFR_SETTINGS= timeout 180 "$WINE" "$EXE" "$url" 115200 R "$K/n.bin" "$K/f.bin" \
    2>"$WORK/err" </dev/null | true; exit "${PIPESTATUS[0]}")
  RC=$?
  if [ "$RC" -eq 1 ] && (cd "$K" && sha256sum --quiet -c f.bin.sha256 >/dev/null 2>&1); then
    pass "closed pipe: the read commits its pair and ends with status 1"
  else
    fail "closed pipe: the read commits its pair and ends with status 1" "status $RC; $(head -c 300 "$WORK/err")"
  fi
  expect_err "closed pipe: standard error says the output was lost" 'Standard output could not be written'
  stop_emu
else
  fail "lock emulator" "regemu did not start: $(cat "$WORK/emu.err")"
fi

# --- 11. the undo pair and the report ------------------------------------------------
echo "== 11. the undo pair and the report line ($SECONDS s)"
U=$WORK/undo
mkdir -p "$U"
make_image "$U/n0" 4096
make_image "$U/f0" 32768
make_image "$U/n1" 4096
make_image "$U/f1" 32768
if start_emu --tcp 0 --info 600 --nvr "$U/n0" --fram "$U/f0" --save-nvr "$U/saved-n" --save-fram "$U/saved-f"; then
  url=tcp://127.0.0.1:$EMU_WHERE
  export MEMXFR_REPORT=$U/report.jsonl
  expect_run "undo: a restore keeps an undo pair first" 0 "$(run_text W 32768)" "$url" 115200 W "$U/n1" "$U/f1"
  # The command that puts the register back, on the line after its sentence.
  undo_line=$(tr -d '\r' <"$WORK/err" | grep -A1 -x 'To put that memory back on the device, run:' | sed -n 2p)
  # Named by the time, then the register (here the port, made a safe name).
  undo_fram=$(ls "$U"/f1.undo-*Z.tcp-127-0-0-1-*.bin 2>/dev/null | grep -v '\.nvr\.bin$' | head -1)
  undo_nvr=${undo_fram%.bin}.nvr.bin
  if [ -n "$undo_fram" ] && [ -f "$undo_nvr" ] && [ -f "$undo_fram.sha256" ]; then
    pass "undo: the pair and its digest beside the FRAM image ($(basename "$undo_fram"))"
    # Whole on its line: the program's path quoted (it holds backslashes,
    # which a bash handing the line on to cmd would eat), then the pair.
    if [[ $undo_line == \"*memxfr.exe\"\ * ]] && [[ $undo_line == *" $url 115200 W "*"$(basename "$undo_fram")"* ]]; then
      pass "undo: the command on a line of its own, the program's path quoted"
    else
      fail "undo: the command on a line of its own, the program's path quoted" "'$undo_line'; $(head -c 600 "$WORK/err")"
    fi
    same_file "undo: the pair's FRAM is the device's earlier FRAM" "$U/f0" "$undo_fram"
    same_file "undo: the pair's NVR is the device's earlier NVR" "$U/n0" "$undo_nvr"
    expect_run "undo: restoring the pair" 0 "$(run_text W 32768)" "$url" 115200 W "$undo_nvr" "$undo_fram"
  else
    fail "undo: the pair and its digest beside the FRAM image" "$(ls "$U" | tr '\n' ' ')"
  fi
  unset MEMXFR_REPORT
  stop_emu
  same_file "undo: the pair put the device's NVR back" "$U/n0" "$U/saved-n"
  same_file "undo: the pair put the device's FRAM back" "$U/f0" "$U/saved-f"
  if python3 - "$U/report.jsonl" "$(sha "$U/f0")" >"$WORK/report.out" 2>&1 <<'PY'; then
import json, sys
lines = open(sys.argv[1], encoding="ascii").read().splitlines()
assert len(lines) == 2, f"{len(lines)} lines"
first = json.loads(lines[0])
assert (first["mode"], first["outcome"], first["exit_status"]) == ("W", "done", 0), lines[0]
assert first["undo"]["fram"]["sha256"] == sys.argv[2], lines[0]
# The program by a name that runs from any folder, then the port.
assert "memxfr" in first["undo"]["command"].split(" tcp://")[0], lines[0]
assert " tcp://127.0.0.1:" in first["undo"]["command"], lines[0]
assert json.loads(lines[1])["outcome"] == "done", lines[1]
PY
    pass "report: a line of JSON a run, naming the undo pair by its SHA-256"
  else
    fail "report: a line of JSON a run, naming the undo pair by its SHA-256" "$(head -c 300 "$WORK/report.out")"
  fi
else
  fail "undo emulator" "regemu did not start: $(cat "$WORK/emu.err")"
fi

# --- 12. regemu.exe under Wine -------------------------------------------------------
echo "== 12. the zip's regemu.exe under Wine against its memxfr.exe ($SECONDS s)"
WIN_STEPS_FROM=$SECONDS
# Starts the zip's regemu.exe with ARGS; WEMU_URL gets its readiness line,
# which Wine writes into a file (see wine_run).
start_wemu() {
  : >"$WORK/wemu.out"
  "$WINE" "$ZIPDIR/regemu.exe" --print-path "$@" >"$WORK/wemu.out" 2>"$WORK/wemu.err" </dev/null &
  WEMU_PID=$!
  EMU_PIDS+=("$WEMU_PID")
  WEMU_URL=""
  for _ in $(seq 300); do
    [ "$(wc -l <"$WORK/wemu.out")" -ge 1 ] && break
    kill -0 "$WEMU_PID" 2>/dev/null || break
    sleep 0.1
  done
  WEMU_URL=$(head -1 "$WORK/wemu.out" | tr -d '\r')
  [ -n "$WEMU_URL" ]
}
# Ctrl-C, as Wine delivers SIGINT to a console program; WEMU_RC gets its
# exit status (or "none" when it did not end within 10 s).
stop_wemu() {
  kill -INT "$WEMU_PID" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$WEMU_PID" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$WEMU_PID" 2>/dev/null; then
    kill -KILL "$WEMU_PID" 2>/dev/null
    wait "$WEMU_PID" 2>/dev/null
    WEMU_RC=none
  else
    wait "$WEMU_PID"
    WEMU_RC=$?
  fi
  [ "$WEMU_RC" = 0 ]
}
E=$WORK/wemu
mkdir -p "$E"
make_image "$E/n0" 4096
make_image "$E/f0" 32768
make_image "$E/n1" 4096
make_image "$E/f1" 32768
make_image "$E/f64" 65536
EXE_SAVED=$EXE
EXE=$ZIPDIR/memxfr.exe
if start_wemu --tcp 0 --info 600 --nvr "$E/n0" --fram "$E/f0" --save-nvr "$E/saved-n" --save-fram "$E/saved-f"; then
  if [[ $WEMU_URL =~ ^tcp://127\.0\.0\.1:[0-9]+$ ]]; then
    pass "regemu.exe --tcp 0 --print-path prints the address memxfr takes ($WEMU_URL)"
  else
    fail "regemu.exe --tcp 0 --print-path prints the address memxfr takes" "'$WEMU_URL'"
  fi
  expect_run "regemu.exe: a backup by memxfr.exe" 0 "$(run_text R 32768)" "$WEMU_URL" 115200 R "$E/r-n" "$E/r-f"
  same_file "regemu.exe: the backup's NVR is the emulator's memory" "$E/n0" "$E/r-n"
  same_file "regemu.exe: the backup's FRAM is the emulator's memory" "$E/f0" "$E/r-f"
  if stop_wemu; then pass "regemu.exe: Ctrl-C stops it, exit status 0"; else fail "regemu.exe: Ctrl-C stops it, exit status 0" "status $WEMU_RC; $(cat "$WORK/wemu.err")"; fi
  same_file "regemu.exe: stopped by Ctrl-C, it saved its NVR" "$E/n0" "$E/saved-n"
  same_file "regemu.exe: stopped by Ctrl-C, it saved its FRAM" "$E/f0" "$E/saved-f"
else
  fail "regemu.exe --tcp 0" "did not start: $(cat "$WORK/wemu.err")"
fi
if start_wemu --tcp 0 --info 600 --nvr "$E/n0" --fram "$E/f0" --save-nvr "$E/saved-n2" --save-fram "$E/saved-f2" \
  --fault 97:2:error=240 --fault 97:5:noise --fault 97:9:foreignid --fault 97:14:split --fault 97:20:ackfirst \
  --fault 97:26:enq --fault 91:3:lowerhex; then
  expect_run "regemu.exe: a restore through faults (error 240, noise, foreign id, split, ACK first, ENQ, lower-case hex)" \
    0 "$(run_text W 32768)" "$WEMU_URL" 115200 W "$E/n1" "$E/f1"
  stop_wemu
  same_file "regemu.exe: after the restore through faults it holds the NVR image" "$E/n1" "$E/saved-n2"
  same_file "regemu.exe: after the restore through faults it holds the FRAM image" "$E/f1" "$E/saved-f2"
else
  fail "regemu.exe with faults" "did not start: $(cat "$WORK/wemu.err")"
fi
if start_wemu --udp 0 --info 599 --nvr "$E/n0" --fram "$E/f64"; then
  expect_run "regemu.exe --udp: a backup by memxfr.exe ($WEMU_URL, 64 KiB FRAM)" 0 "$(run_text R 65536)" \
    "$WEMU_URL" 115200 R "$E/u-n" "$E/u-f"
  same_file "regemu.exe --udp: the backup's FRAM is the emulator's memory" "$E/f64" "$E/u-f"
  stop_wemu
else
  fail "regemu.exe --udp 0" "did not start: $(cat "$WORK/wemu.err")"
fi
EXE=$EXE_SAVED
echo "   (step 12 took $((SECONDS - WIN_STEPS_FROM)) s)"

# --- 13. demo.cmd ------------------------------------------------------------------------
echo "== 13. demo.cmd from the unpacked zip ($SECONDS s)"
STEP_FROM=$SECONDS
run_demo() {
  (cd "$ZIPDIR" && timeout 300 "$WINE" cmd /c demo.cmd >"$WORK/demo.out" 2>"$WORK/demo.err" </dev/null)
  RC=$?
}
# A port whose listener is gone refuses at once.
port_closed() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
check_demo() {  # NAME FOLDER: the demonstration's outcome, files in FOLDER
  local name=$1 folder=$2 finished url port closed=0
  finished=$(tr '\r' '\n' <"$WORK/demo.out" | grep -c '^Finished\.$')
  if [ "$RC" -eq 0 ] && [ "$finished" -eq 3 ]; then
    pass "$name: exit status 0, three \"Finished.\""
  else
    fail "$name: exit status 0, three \"Finished.\"" \
      "exit $RC, $finished; $(tr '\r' '\n' <"$WORK/demo.out" | grep -v '^\(Readed\|Writed\|Verified\) ' | tail -5 | tr '\n' '|') $(head -c 300 "$WORK/demo.err")"
  fi
  if [ -s "$folder/nvr.bin" ] && [ -s "$folder/fram.bin" ] && compgen -G "$folder/fram.bin.undo-*.nvr.bin" >/dev/null &&
    grep -qF 'memxfr-demo' "$WORK/demo.out"; then
    pass "$name: the backup and the undo pair in $folder, and the folder named"
  else
    fail "$name: the backup and the undo pair in $folder" "$(ls "$folder" 2>&1 | tr '\n' ' ')"
  fi
  for f in "$folder/emu1.url" "$folder/emu2.url"; do
    url=$(tr -d '\r' <"$f" 2>/dev/null)
    port=${url##*:}
    for _ in $(seq 30); do port_closed "${port:-1}" && break; sleep 0.1; done
    [ -n "$port" ] && port_closed "$port" && closed=$((closed + 1))
  done
  if [ "$closed" -eq 2 ]; then pass "$name: its two emulators are stopped"; else fail "$name: its two emulators are stopped" "$closed of 2 ports closed"; fi
  if grep -q 'memxfr COM3 115200 R nvr.bin fram.bin' "$WORK/demo.out" && grep -q 'memxfr COM3 115200 W nvr.bin fram.bin' "$WORK/demo.out" &&
    grep -q 'memxfr COM3 115200 V nvr.bin fram.bin' "$WORK/demo.out" && grep -q 'Device Manager' "$WORK/demo.out"; then
    pass "$name: the three commands for a register on COM3, and how to find the port"
  else
    fail "$name: the three commands for a register on COM3, and how to find the port"
  fi
}
run_demo
check_demo "demo.cmd" "$ZIPDIR/memxfr-demo"
# From a folder that cannot be written (a read-only mount in this test's
# own namespace): the files go under %TEMP%.
rm -rf "$ZIPDIR/memxfr-demo"
if mount --bind "$ZIPDIR" "$ZIPDIR" && mount -o remount,bind,ro "$ZIPDIR"; then
  run_demo
  umount "$ZIPDIR"
  tempdemo=$(find "$WINEPREFIX/drive_c/users" -maxdepth 6 -type d -name memxfr-demo 2>/dev/null | head -1)
  check_demo "demo.cmd from a read-only folder" "${tempdemo:-%TEMP%/memxfr-demo (not found)}"
else
  fail "demo.cmd from a read-only folder" "cannot mount the zip's folder read-only"
fi
echo "   (step 13 took $((SECONDS - STEP_FROM)) s)"

# --- 14. settings files in the ANSI code page ---------------------------------------------
# Wine takes its ANSI code page from the locale: Windows-1252 under C.UTF-8,
# Windows-1251 under ru_RU.UTF-8 (whose file names, with no such locale
# installed here, must then be ASCII).
echo "== 14. settings files saved in the ANSI code page ($SECONDS s)"
STEP_FROM=$SECONDS
A=$WORK/ansi
mkdir -p "$A"
run_with_settings() {  # LOCALE INI ARGS...
  local locale=$1 ini=$2
  shift 2
  (cd "$A" && LANG=$locale LC_ALL=$locale MEMXFR_SETTINGS=$ini timeout 120 "$WINE" "$EXE" "$@" \
    >"$WORK/out" 2>"$WORK/err" </dev/null)
  RC=$?
}
printf '[memxfr]\r\nReport = caf\xe9.jsonl\r\n' >"$A/cp1252.ini"
printf '[memxfr]\r\nPassword = \xca\xc2\xd2\xc0\r\n' >"$A/cp1251.ini"
printf '[memxfr]\r\nLog = no\r\nReport = a\x81b.jsonl\r\n' >"$A/neither.ini"
if start_emu --tcp 0 --info 600; then
  url=tcp://127.0.0.1:$EMU_WHERE
  run_with_settings C.UTF-8 cp1252.ini "$url" 115200 R n.bin f.bin
  if [ "$RC" -eq 0 ] && [ -s "$A/café.jsonl" ]; then
    pass "a Windows-1252 memxfr.ini under that ANSI code page: its Report file is café.jsonl"
  else
    fail "a Windows-1252 memxfr.ini under that ANSI code page: its Report file is café.jsonl" "exit $RC; $(ls "$A" | tr '\n' ' '); $(head -c 300 "$WORK/err")"
  fi
  run_with_settings C.UTF-8 neither.ini "$url" 115200 R n.bin f.bin
  if [ "$RC" -eq 1 ] && [ ! -s "$WORK/out" ] &&
    grep -qF 'neither.ini:3: neither UTF-8 nor Windows-1252 text (byte \x81 at column 11 is in neither)' "$WORK/err"; then
    pass "a line in neither UTF-8 nor the ANSI code page is refused by its line"
  else
    fail "a line in neither UTF-8 nor the ANSI code page is refused by its line" "exit $RC; $(head -c 300 "$WORK/err")"
  fi
  stop_emu
else
  fail "settings emulator" "regemu did not start: $(cat "$WORK/emu.err")"
fi
# The device's password is "КВТА" (the emulator takes it in UTF-8 and
# compares it in Windows-1251 bytes, as the file holds it).
if start_emu --tcp 0 --info 600 --password 'КВТА'; then
  url=tcp://127.0.0.1:$EMU_WHERE
  run_with_settings ru_RU.UTF-8 cp1251.ini "$url" 115200 R n.bin f.bin
  if [ "$RC" -eq 0 ]; then
    pass "a Windows-1251 memxfr.ini under that ANSI code page: its Cyrillic password opens the device"
  else
    fail "a Windows-1251 memxfr.ini under that ANSI code page: its Cyrillic password opens the device" "exit $RC; $(head -c 300 "$WORK/err")"
  fi
  run_with_settings C.UTF-8 cp1251.ini "$url" 115200 R n.bin f.bin
  if [ "$RC" -eq 1 ] && grep -q ':2: bad value for "Password"' "$WORK/err"; then
    pass "the same file under Windows-1252 is read in that code page, and its password refused"
  else
    fail "the same file under Windows-1252 is read in that code page, and its password refused" "exit $RC; $(head -c 300 "$WORK/err")"
  fi
  stop_emu
else
  fail "settings emulator (Cyrillic password)" "regemu did not start: $(cat "$WORK/emu.err")"
fi
echo "   (step 14 took $((SECONDS - STEP_FROM)) s; steps 12 to 14: $((SECONDS - WIN_STEPS_FROM)) s)"

# --- 15. files on disk: what is in the way, and restores side by side ---------------
echo "== 15. a folder under a side name, and two restores at once ($SECONDS s)"
D=$WORK/disk
mkdir -p "$D/in-the-way"
make_image "$D/n" 4096
make_image "$D/f" 32768
for i in 1 2; do make_image "$D/f0-$i" 32768; make_image "$D/n0-$i" 4096; done
if start_emu --tcp 0 --info 600 --nvr "$D/n0-1" --fram "$D/f0-1"; then
  port1=$EMU_WHERE
  # A backup whose side name is taken by something this run did not make
  # is refused before the device is asked anything; the folder stays.
  mkdir -p "$D/in-the-way/.f.bin.new.partial"
  expect_run "in the way: a backup is refused" 1 "" "tcp://127.0.0.1:$port1" 115200 R "$D/in-the-way/n.bin" "$D/in-the-way/f.bin"
  expect_err "in the way: the refusal names it" '\.f\.bin\.new\.partial: it is a folder'
  if [ -d "$D/in-the-way/.f.bin.new.partial" ] && [ ! -e "$D/in-the-way/f.bin" ]; then
    pass "in the way: the folder is left and no image was written"
  else
    fail "in the way: the folder is left and no image was written" "$(ls -A "$D/in-the-way" | tr '\n' ' ')"
  fi
  if start_emu --tcp 0 --info 600 --nvr "$D/n0-2" --fram "$D/f0-2"; then
    port2=$EMU_WHERE
    # One image into two registers at once: each keeps its own undo pair.
    side_pids=()
    for p in "$port1" "$port2"; do
      (cd "$WORK/run" && MEMXFR_SETTINGS= timeout 180 "$WINE" "$EXE" "tcp://127.0.0.1:$p" 115200 W "$D/n" "$D/f" \
        >"$WORK/side-$p.out" 2>"$WORK/side-$p.err" </dev/null) &
      side_pids+=($!)
    done
    wait_ok=0
    for pid in "${side_pids[@]}"; do wait "$pid" || wait_ok=1; done
    undo_count=$(ls "$D"/f.undo-*Z*.bin 2>/dev/null | grep -vc '\.nvr\.bin$')
    held=$(for u in $(ls "$D"/f.undo-*Z*.bin | grep -v '\.nvr\.bin$'); do sha "$u"; done | sort | tr '\n' ' ')
    want=$(for i in 1 2; do sha "$D/f0-$i"; done | sort | tr '\n' ' ')
    if [ "$wait_ok" -eq 0 ] && [ "$undo_count" -eq 2 ] && [ "$held" = "$want" ]; then
      pass "side by side: two restores, each with an undo pair of its own register's memory"
    else
      fail "side by side: two restores, each with an undo pair of its own register's memory" \
        "status $wait_ok, $undo_count pairs; $(head -c 300 "$WORK/side-$port1.err")"
    fi
    stop_emu
  else
    fail "side-by-side emulator" "regemu did not start: $(cat "$WORK/emu.err")"
  fi
  EMU_PID=${EMU_PIDS[-2]}
  stop_emu
else
  fail "files-on-disk emulator" "regemu did not start: $(cat "$WORK/emu.err")"
fi

# --- summary -----------------------------------------------------------------------
echo "== done ($SECONDS s)"
echo
if [ "$FAILED" -eq 0 ]; then
  echo "PASS: Windows build under Wine, $PASSED checks passed"
  exit 0
fi
echo "FAIL: Windows build under Wine, $FAILED of $((PASSED + FAILED)) checks failed:"
printf '  %s\n' "${FAILS[@]}"
exit 1
