#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in FUZZ_BUILD_DIR, default
# build-fuzz) and runs each for the given number of seconds (default 30),
# starting from the committed seed corpus. Fails on any crash, leak,
# time-out or sanitizer report.
#   scripts/fuzz.sh [seconds-per-target] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
jobs="${JOBS:-2}"
dir="${FUZZ_BUILD_DIR:-build-fuzz}"
all=(analyze_command answer_reception emulator_request ascii_to_command arguments settings_file digest_file telnet_decoder)
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all[@]}")

# A build folder already configured for fuzzing (the test command's
# sanitizer build) is used as it is; any other is configured here.
if ! grep -qx 'MEMXFR_FUZZ:BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMEMXFR_FUZZ=ON -DMEMXFR_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$dir" -j"$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
# One target: its log and its verdict in files, so that several can run at
# once (one per core) and report in order afterwards.
run_target() {
  local t="$1" work="$dir/corpus/$1" artifacts="$dir/artifacts/$1/" mem=2048
  mkdir -p "$work" "$artifacts"
  # The settings file's inputs reach past its 4 KiB line limit.
  local max_len=4096
  [ "$t" = settings_file ] && max_len=12000
  # Answer reception holds at most one reply however long a flood lasts: a
  # low limit on one allocation makes an answer that grows with the
  # target's 1 MiB floods fail here (the whole process's limit stays high,
  # for the sanitizer's own quarantine of freed memory).
  [ "$t" = answer_reception ] && mem=1
  # New inputs go to the work corpus; the committed seeds stay as they are.
  if "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb="$mem" \
      -max_len="$max_len" \
      -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$t" >"$dir/fuzz_$t.log" 2>&1; then
    echo ok >"$dir/fuzz_$t.status"
  else
    echo failed >"$dir/fuzz_$t.status"
  fi
}

echo "== fuzzing ${targets[*]}: ${seconds}s each, $jobs at a time =="
for t in "${targets[@]}"; do
  rm -f "$dir/fuzz_$t.status"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$t" &
done
wait

status=0
for t in "${targets[@]}"; do
  log="$dir/fuzz_$t.log"
  if [ "$(cat "$dir/fuzz_$t.status" 2>/dev/null)" = ok ]; then
    echo "$t: $(grep -E '^Done' "$log")"
  else
    status=1
    echo "fuzz target $t FAILED; log: $log; inputs: $dir/artifacts/$t/"
    grep -E 'ERROR|runtime error|check failed|SUMMARY' "$log" | head -20 || true
  fi
done
exit "$status"
