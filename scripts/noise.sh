#!/usr/bin/env bash
# Line-noise benchmark (not a test, not run by the test command): many
# seeded backups and restores of a 32 KiB emulated device over an unpaced
# pseudo-terminal with bits flipped at each noise level, each run classified
# as exact, honest failure (exit status not 0) or silent (exit 0 with wrong
# data); then, on a clean line, the exchanges compared with LineCheck = off
# and a backup timed with LineCheck = always against off. Prints a table
# for docs/robustness.md. Runs one at a time: the machine may be shared.
#   scripts/noise.sh [-n RUNS] [-l LEVELS] [-m MODES] [-f SETTINGS] [-s FIRST_SEED] [-t TIMED] [-e] [-v]
#     RUNS    runs per level and mode (200)
#     LEVELS  comma list of clean, 1e-4, 1e-3 (both ways), 1e-4-out (device
#             to host only); default clean,1e-4,1e-3
#     MODES   R, W or R,W (default)
#     SETTINGS  settings file for every run, e.g. with "LineCheck = off"
#     TIMED   clean-line backups timed per LineCheck value (9)
#     -e      the emulator leaves an ENQ after a request it could not parse
#             unanswered (--ignore-idle-enq), instead of giving its last
#             reply again
# NOISE_BUILD_DIR (default build) is the build folder used.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=200 levels=clean,1e-4,1e-3 modes=R,W settings= first=1 timed=9 verbose=() enq=()
while getopts "n:l:m:f:s:t:ev" opt; do
  case "$opt" in
    n) runs="$OPTARG" ;;
    l) levels="$OPTARG" ;;
    m) modes="$OPTARG" ;;
    f) settings="$(realpath "$OPTARG")" ;;
    s) first="$OPTARG" ;;
    t) timed="$OPTARG" ;;
    e) enq=(--ignore-idle-enq) ;;
    v) verbose=(--verbose) ;;
    *) sed -n '2,19p' "$0" >&2; exit 2 ;;
  esac
done
dir="${NOISE_BUILD_DIR:-build}"

bash scripts/deps.sh cmake g++ make python3
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"${JOBS:-2}" --target memxfr regemu >/dev/null

python3 bench/noise_bench.py --build "$dir" --runs "$runs" --levels "$levels" --modes "$modes" \
  --first-seed "$first" --timing-runs "$timed" ${settings:+--settings "$settings"} "${enq[@]}" "${verbose[@]}"
