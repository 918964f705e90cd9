#!/usr/bin/env bash
# Builds and runs every test:
#   1. the test suite (unit, serial on pseudo-terminals, whole transfers
#      against the emulator, bad input, write faults, a short soak);
#   2. the same suite under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. each fuzz target for FUZZ_SECONDS (default 30) under the sanitizers;
#   4. a full read and write under valgrind memcheck;
#   5. the packages as a user gets them (.deb, .tar.gz, cmake --install,
#      manual pages, lintian);
#   6. the Windows build, cross-compiled and run under Wine, and its zip.
# Missing Debian packages are installed first (scripts/deps.sh).
# SKIP_WINDOWS=1 leaves out step 6 (it needs root for a private mount
# namespace that hides the machine's serial devices from Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-2}"

bash scripts/deps.sh

run_suite() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "-- $dir built (at ${SECONDS} s)"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
}

stage() { echo "== $1 (at ${SECONDS} s) =="; }

stage "tests"
run_suite build
stage "tests under AddressSanitizer + UndefinedBehaviorSanitizer"
# -O1 with line tables only: half the build time of -O2 -g, and the usual
# level for sanitizer runs.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DMEMXFR_SANITIZE=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
stage "fuzzing, ${FUZZ_SECONDS:-30} s per target"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
stage "valgrind memcheck"
VALGRIND_BUILD_DIR=build bash scripts/valgrind.sh
stage "packages"
bash scripts/package.sh deb tgz
BUILD_DIR=build bash scripts/package-test.sh
if [ "${SKIP_WINDOWS:-0}" != 1 ]; then
  stage "Windows build under Wine"
  HOST_BUILD_DIR=build bash scripts/windows-test.sh
fi
stage "all tests passed"
