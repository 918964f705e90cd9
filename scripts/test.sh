#!/usr/bin/env bash
#   bash scripts/test.sh          the full lane, what CI runs
#   bash scripts/test.sh quick    the quick lane: build and the suite (step 1)
#   bash scripts/test.sh --under-load [quick|full]
#                                 the same with two busy loops beside it the
#                                 whole time: no test may depend on how fast
#                                 the machine is
# Each step prints its duration when it ends, and the lane its total.
# The full lane builds and runs every test:
#   1. the test suite (unit, serial on pseudo-terminals, whole transfers
#      against the emulator, bad input, write faults, a short soak);
#   2. the demo (scripts/demo.sh) with GoogleTest out of reach, as on a
#      machine with only a compiler and CMake, and once more as an ordinary
#      user when the lane runs as root;
#   3. the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
#      built with clang, each test program run whole in two shards;
#   4. each fuzz target for FUZZ_SECONDS (default 5; scripts/fuzz.sh runs longer by hand) under the sanitizers,
#      from the same build;
#   5. a full read and write under valgrind memcheck;
#   6. the packages as a user gets them (.deb, .tar.gz, cmake --install,
#      manual pages, lintian);
#   7. the Windows build, cross-compiled (at the lowest priority, from
#      step 2 on) and run under Wine, and its zip.
# Missing Debian packages are installed first (scripts/deps.sh), once: the
# scripts it calls skip their own installs (MEMXFR_DEPS_DONE).
# SKIP_WINDOWS=1 leaves out step 7 (it needs root for a private mount
# namespace that hides the machine's serial devices from Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-2}"
under_load=false
if [ "${1:-}" = --under-load ]; then under_load=true; shift; fi
lane="${1:-full}"
case "$lane" in
  quick|full) ;;
  *) echo "usage: bash scripts/test.sh [--under-load] [quick|full]" >&2; exit 2 ;;
esac

# Every step ends with its duration, the lane with the total, so that the
# log tells where the time went.
step_name="" step_from=0
stage() {
  if [ -n "$step_name" ]; then echo "-- $step_name took $((SECONDS - step_from)) s"; fi
  step_name=$1 step_from=$SECONDS
  echo "== $1 (at ${SECONDS} s) =="
}
# The lane's end, passed or failed: the step it was in and the total.
on_exit() {
  local status=$?
  if [ -n "$step_name" ]; then echo "-- $step_name took $((SECONDS - step_from)) s"; fi
  if [ -n "${win_build:-}" ]; then kill -- -"$win_build" 2>/dev/null || true; fi
  local hog
  for hog in "${hogs[@]}"; do kill "$hog" 2>/dev/null || true; done
  for hog in "${hogs[@]}"; do wait "$hog" 2>/dev/null || true; done
  echo "== the lane took ${SECONDS} s in all ($([ "$status" -eq 0 ] && echo passed || echo "FAILED, exit status $status")) =="
  exit "$status"
}
hogs=()
trap on_exit EXIT
# Two busy loops, one a core, for the whole lane: what a loaded machine
# does to timing. Stopped by their ids when the lane ends.
if $under_load; then
  for _ in 1 2; do
    bash -c 'while :; do :; done' &
    hogs+=($!)
  done
  echo "-- under load: busy loops ${hogs[*]} beside the lane"
fi

stage "the packages the lane needs (scripts/deps.sh)"
bash scripts/deps.sh
export MEMXFR_DEPS_DONE=1

# ccache lets the demo's build reuse the suite's objects.
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
export CCACHE_NOHASHDIR=1

run_suite() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "-- $dir built (at ${SECONDS} s)"
  # A suite configured without GoogleTest has no tests; that must fail here.
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300 --no-tests=error
}


# Each test program of a build run whole, in two shards side by side, from
# the folder CTest would run it in. Under the sanitizers a process per test
# (as CTest runs them) spends most of its time starting the runtime: this
# takes about a third of the time, for the same tests.
run_suite_sharded() {
  local dir="$1" suite shard failed=0
  local -a pids logs
  for suite in tests/unit_tests tests/posix_tests tests/emulator/regemu_tests; do
    [ -x "$dir/$suite" ] || continue
    pids=() logs=()
    for shard in 0 1; do
      logs[shard]="$dir/$(basename "$suite").shard$shard.log"
      (cd "$(dirname "$dir/$suite")" && GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$shard \
        timeout 900 "./$(basename "$suite")" --gtest_brief=1) >"${logs[shard]}" 2>&1 &
      pids[shard]=$!
    done
    for shard in 0 1; do
      if wait "${pids[shard]}"; then
        grep -h '^\[  PASSED  \]' "${logs[shard]}" | sed "s|^|$suite, shard $shard: |"
      else
        echo "$suite, shard $shard failed:" >&2
        tail -n 60 "${logs[shard]}" >&2
        failed=1
      fi
    done
  done
  return "$failed"
}

stage "tests"
run_suite build
# Parameterised tests name their rows: a listing with a byte dump in it
# ("GetParam() = 48-byte object <...>") lacks a PrintTo or a name.
for suite in build/tests/unit_tests build/tests/posix_tests build/tests/emulator/regemu_tests; do
  [ -x "$suite" ] || continue
  if "$suite" --gtest_list_tests | grep -E 'GetParam\(\) = .*(-byte object <|[0-9A-F]{2}-[0-9A-F]{2} )'; then
    echo "$suite: the test parameters above print as bytes; give their type a PrintTo" >&2
    exit 1
  fi
done
# No function in src over 60 lines, no file over 500: what a newcomer reads
# in one pass.
bash scripts/code-size.sh
if [ "$lane" = quick ]; then
  stage "quick lane passed"
  step_name=""
  exit 0
fi
# The Windows cross build waits for no test: it runs at the lowest priority
# beside the stages that wait on terminals and processes more than they
# compute (the demo, the sanitizer suite), and step 7 finds it done.
win_build=""
if [ "${SKIP_WINDOWS:-0}" != 1 ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  # Its own process group, so that a lane that stops early stops it too.
  JOBS="$jobs" setsid nice -n 19 bash -c 'cmake --no-warn-unused-cli -S . -B build-win \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release &&
    cmake --build build-win -j"$JOBS" --target memxfr regemu unit_tests memxfr_package_files' >build/win-cross-build.log 2>&1 &
  win_build=$!
fi
stage "demo without GoogleTest"
# Configured as the demo configures, but with GoogleTest hidden: the program
# and the emulator must still build and the backup must succeed. ccache, when
# present, makes the rebuild cheap (CCACHE_NOHASHDIR lets it reuse objects
# compiled in other build folders).
demo_dir=build-demo
rm -rf "$demo_dir" && mkdir -p "$demo_dir"
demo_args="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DGTest_DIR=no-such-dir --no-warn-unused-cli"
demo_args+=" ${launcher[*]}"
DEMO_BUILD_DIR="$demo_dir" DEMO_OUT_DIR="$demo_dir/out" DEMO_CMAKE_ARGS="$demo_args" \
  JOBS="$jobs" bash scripts/demo.sh >"$demo_dir/demo.log" 2>&1 || { cat "$demo_dir/demo.log"; exit 1; }
tail -n 4 "$demo_dir/demo.log"
grep -q "GoogleTest not found" "$demo_dir/demo.log" || { echo "demo: GoogleTest was not out of reach" >&2; exit 1; }
# The demo's emulated register has 32 KiB of FRAM, so that the restore is whole.
if [ "$(wc -c <"$demo_dir/out/nvr.bin")" -ne 4096 ] || [ "$(wc -c <"$demo_dir/out/fram.bin")" -ne 32768 ]; then
  echo "demo: the images are not whole" >&2
  exit 1
fi
# Its story: the backup, the restore and the comparison finished, and it
# ends on what to do with a real register. Into a file its progress is a
# line an area, not one line of carriage returns.
if [ "$(grep -c '^Finished\.$' "$demo_dir/demo.log")" -lt 3 ] || [ "$(sed -n '$=' "$demo_dir/demo.log")" -gt 80 ] ||
  [ "$(tail -n 4 "$demo_dir/demo.log" | head -n 1)" != "== With a real register" ]; then
  echo "demo: its output does not tell the story (backup, restore, comparison, a real register)" >&2
  cat "$demo_dir/demo.log"
  exit 1
fi
# Its closing commands work as printed, from another folder: the program by
# its full path, the backup's digest check and the manual page.
closing=$(tail -n 3 "$demo_dir/demo.log")
demo_program=$(sed -n 's/^The program is \(.*\): plug in .*/\1/p' <<<"$closing")
demo_check=$(sed -n "s/.*check this demo's backup: \((cd .*)\)\$/\1/p" <<<"$closing")
demo_manual=$(sed -n 's/^The manual, settings included: \(man -l [^;]*\);.*/\1/p' <<<"$closing")
if [ -z "$demo_program" ] || [ -z "$demo_check" ] || [ -z "$demo_manual" ] ||
  ! (cd / && export MANPAGER=cat && eval "$demo_program --version" && eval "$demo_check" && eval "$demo_manual") >/dev/null; then
  echo "demo: its closing commands do not work as printed:" >&2
  printf '%s\n' "$closing" >&2
  exit 1
fi
# The page it names is the one the build filled in: its footer gives the version.
if ! (cd / && export MANPAGER=cat MANWIDTH=80 && eval "$demo_manual") 2>/dev/null | grep -q "memxfr [0-9]"; then
  echo "demo: the manual page it names does not give the version: $demo_manual" >&2
  exit 1
fi
# Root is not stopped by a terminal's exclusive-use flag, which is how a
# tool that left it on went unnoticed: the demo runs once more as an
# ordinary user, from the build above (nothing to compile, so no cache).
if [ "$(id -u)" -eq 0 ]; then
  demo_user=nobody
  if ! id "$demo_user" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$demo_user"
  fi
  chown -R "$demo_user" "$demo_dir"
  setpriv --reuid="$demo_user" --regid="$(id -g "$demo_user")" --clear-groups \
    env CCACHE_DISABLE=1 DEMO_BUILD_DIR="$demo_dir" DEMO_OUT_DIR="$demo_dir/out-user" DEMO_CMAKE_ARGS="$demo_args" \
    JOBS="$jobs" bash scripts/demo.sh >"$demo_dir/demo-user.log" 2>&1 || { cat "$demo_dir/demo-user.log"; exit 1; }
  if [ "$(grep -c '^Finished\.$' "$demo_dir/demo-user.log")" -lt 3 ]; then
    echo "demo as $demo_user: the backup, the restore and the comparison did not all finish" >&2
    cat "$demo_dir/demo-user.log"
    exit 1
  fi
  echo "-- the demo ran as $demo_user too"
fi
stage "tests under AddressSanitizer + UndefinedBehaviorSanitizer"
# Built with clang, which compiled this code in three quarters of the time
# g++ took, and gives a second compiler's warnings; -O1 with line tables
# only, the usual level for sanitizer runs. The same tree carries the fuzz
# targets (MEMXFR_FUZZ adds the fuzzer's coverage to every library), so
# fuzzing needs no build of its own.
# A build folder cannot change its compiler: one left by g++ starts afresh.
if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' build-asan/CMakeCache.txt; then
  rm -rf build-asan
fi
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" -DCMAKE_CXX_COMPILER=clang++ \
  -DMEMXFR_SANITIZE=ON -DMEMXFR_FUZZ=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
cmake --build build-asan -j"$jobs"
echo "-- build-asan built (at ${SECONDS} s)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite_sharded build-asan
stage "fuzzing, ${FUZZ_SECONDS:-5} s per target"
FUZZ_BUILD_DIR=build-asan bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}"
stage "valgrind memcheck"
VALGRIND_BUILD_DIR=build bash scripts/valgrind.sh
stage "packages"
bash scripts/package.sh deb tgz
BUILD_DIR=build bash scripts/package-test.sh
if [ "${SKIP_WINDOWS:-0}" != 1 ]; then
  stage "Windows build under Wine"
  if [ -n "$win_build" ] && ! wait "$win_build"; then
    tail -n 40 build/win-cross-build.log >&2
    echo "the Windows cross build failed" >&2
    exit 1
  fi
  HOST_BUILD_DIR=build bash scripts/windows-test.sh
fi
stage "all tests passed"
step_name=""
