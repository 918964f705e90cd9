#!/usr/bin/env bash
# Soak: COUNT consecutive transfers (read and write, both FRAM sizes, pty,
# TCP and UDP) against the emulator with seeded random faults, and line
# noise in one run of three; fails when any run loses data, ends with exit 0
# and wrong data, leaves a file half-written, writes the device with bytes
# not from the images, or outlives its time bound. A failing run is named
# with the variables that replay it alone.
#   scripts/soak.sh COUNT [SEED]
# SOAK_BUILD_DIR (default build-soak) and SOAK_SANITIZE=ON pick the build.
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:?usage: scripts/soak.sh COUNT [SEED]}"
seed="${2:-1}"
jobs="${JOBS:-2}"
dir="${SOAK_BUILD_DIR:-build-soak}"

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEMXFR_SANITIZE="${SOAK_SANITIZE:-OFF}" >/dev/null
cmake --build "$dir" -j"$jobs" --target posix_tests memxfr

echo "== soak: $count runs, seed $seed =="
start=$(date +%s)
MEMXFR_SOAK_RUNS="$count" MEMXFR_SOAK_SEED="$seed" MEMXFR_SOAK_FIRST="${MEMXFR_SOAK_FIRST:-0}" \
  "$dir/tests/posix_tests" --gtest_filter='Soak.*' --gtest_brief=1
echo "== soak passed in $(( $(date +%s) - start )) s =="
