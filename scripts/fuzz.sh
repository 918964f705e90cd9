#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz) and runs each for the
# given number of seconds (default 30), starting from the committed seed
# corpus. Fails on any crash, leak, time-out or sanitizer report.
#   scripts/fuzz.sh [seconds-per-target] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
jobs="${JOBS:-2}"
dir="${FUZZ_BUILD_DIR:-build-fuzz}"
all=(analyze_command answer_reception emulator_request ascii_to_command arguments)
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all[@]}")

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMEMXFR_FUZZ=ON -DMEMXFR_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
status=0
for t in "${targets[@]}"; do
  work="$dir/corpus/$t"
  artifacts="$dir/artifacts/$t/"
  mkdir -p "$work" "$artifacts"
  log="$dir/fuzz_$t.log"
  echo "== fuzz $t (${seconds}s) =="
  # New inputs go to the work corpus; the committed seeds stay as they are.
  if "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$log" | tr '\n' ' '
    echo
  else
    status=1
    echo "fuzz target $t FAILED; log: $log; inputs: $artifacts"
    grep -E 'ERROR|runtime error|check failed|SUMMARY' "$log" | head -20 || true
  fi
done
exit "$status"
