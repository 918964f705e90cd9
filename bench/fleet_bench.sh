#!/bin/bash
# The fleet's wall time against its slowest register alone: N registers
# on this machine (a local inventory), each an emulator paced at a real
# line's speed, the last one slower. Target: the fleet takes at most 1.25
# times the slowest register's own run. Not a test: a measurement.
#   bash bench/fleet_bench.sh MEMXFR REGEMU [N]
set -euo pipefail
MEMXFR=$(realpath "$1") REGEMU=$(realpath "$2") N=${3:-6}
FLEET=$(cd "$(dirname "$0")/.." && pwd)/src/fleet/memxfr-fleet
WORK=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/bin" && ln -s "$MEMXFR" "$WORK/bin/memxfr"
: >"$WORK/registers.txt"
for i in $(seq "$N"); do
  baud=115200
  [ "$i" -eq "$N" ] && baud=57600   # the slowest
  "$REGEMU" --tcp 0 --info 600 --seed "$i" --baud "$baud" --print-path >"$WORK/port$i" &
  pids+=($!)
  until [ -s "$WORK/port$i" ]; do sleep 0.05; done
  echo "reg-$i local tcp://127.0.0.1:$(cat "$WORK/port$i")" >>"$WORK/registers.txt"
done
now() { date +%s.%N; }
cd "$WORK"
t0=$(now)
"$MEMXFR" "tcp://127.0.0.1:$(cat "$WORK/port$N")" 115200 R alone-n.bin alone-f.bin >/dev/null
t1=$(now)
PATH=$WORK/bin:$PATH bash "$FLEET" R registers.txt --jobs "$N" >"$WORK/fleet.out"
t2=$(now)
grep -qx "registers done: $N of $N" "$WORK/fleet.out" || { cat "$WORK/fleet.out"; exit 1; }
awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v n="$N" 'BEGIN {
  alone = t1 - t0; fleet = t2 - t1
  printf "slowest register alone: %.1f s\nfleet of %d registers: %.1f s\nratio: %.2f (target at most 1.25)\n",
         alone, n, fleet, fleet / alone }'
