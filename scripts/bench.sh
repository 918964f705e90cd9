#!/usr/bin/env bash
# Builds the Release benchmark build (build-bench) and runs the benchmarks:
# the micro-benchmarks of the per-exchange helpers, then the whole-transfer
# table against the emulator. Arguments go to bench/transfer_bench.py
# (--runs N, --fast-runs N, --rows a,b, --build DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-2}"
dir=build-bench

bash scripts/deps.sh cmake g++ make libbenchmark-dev strace python3

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMEMXFR_BUILD_BENCH=ON -DMEMXFR_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target memxfr regemu memxfr_micro_bench measure_child

echo "== micro-benchmarks =="
"$dir/bench/memxfr_micro_bench" --benchmark_min_time=0.2
echo
echo "== whole transfers against the emulator (load average before: $(cut -d' ' -f1-3 /proc/loadavg)) =="
rc=0
python3 bench/transfer_bench.py --build "$dir" "$@" || rc=$?
echo "(load average after: $(cut -d' ' -f1-3 /proc/loadavg))"
exit "$rc"
