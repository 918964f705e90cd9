#!/usr/bin/env python3
"""Backups and restores over a noisy line paced at a real baud rate: how
much longer they take than on a clean line, measured in the same run.

Each run starts a fresh emulator with a 32 KiB FRAM (--info 600) on a
pseudo-terminal paced at --baud (115200 by default: every exchange lasts at
least the wire time of its bytes), with bits flipped at the level's rate in
both directions (--ber and --ber-in), seeded with the run's number. The tool
runs with its default settings (with --undo no, a restore without its undo
pair). Levels are the clean line and bit error rates, by default clean, 3e-5
and 1e-4; the runs of all levels interleave (clean, 3e-5, 1e-4, clean, ...)
so that a change in the machine's load strikes every level alike.

--idle-enq says what the emulator does with an ENQ after a request the line
spoiled past recognition: "answer" gives the last reply again (the
emulator's default), "ignore" gives nothing (--ignore-idle-enq), "both"
runs every noisy level both ways, the second in rows marked "idle ENQ
ignored". A clean line spoils no request, so it is run once either way.

For each level and mode it prints the median and the longest time, the
median's ratio to the clean median of the same mode, and how the runs
ended: exact (exit 0, right data), honest failure (exit status not 0) or
silent (exit 0 with wrong data; there must be none).

  python3 bench/noisy_line_bench.py --build build-bench --runs 5
  python3 bench/noisy_line_bench.py --build build --runs 3 --levels clean,1e-4 --undo no
  python3 bench/noisy_line_bench.py --build build --runs 1 --baud 0 --smoke

--smoke (the test suite's use: unpaced, one run) fails unless every run
ended exact or honest, with no silent run and no hung run.
"""

import argparse
import datetime
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import noise_bench  # noqa: E402  (the emulator runner and the classification)

def line_name(level, ignore):
    return level + (", idle ENQ ignored" if ignore else "")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build", help="build folder with src/tool/memxfr and emulator/regemu")
    p.add_argument("--runs", type=int, default=5, help="runs per level and mode (5)")
    p.add_argument("--levels", default="clean,3e-5,1e-4", help="comma list of " + ", ".join(noise_bench.LEVELS))
    p.add_argument("--modes", default="R,W", help="R, W or R,W")
    p.add_argument("--baud", type=int, default=115200, help="the emulator's pacing; 0: unpaced (115200)")
    p.add_argument("--first-seed", type=int, default=1, help="seed of the first run (1)")
    p.add_argument("--limit", type=float, default=900, help="seconds before a run counts as hung (900)")
    p.add_argument("--smoke", action="store_true", help="exit status 1 on a silent or hung run")
    p.add_argument("--idle-enq", choices=("answer", "ignore", "both"), default="both",
                   help="the emulator's answer to an ENQ after a spoiled request (both)")
    p.add_argument("--undo", choices=("yes", "no"), default="yes", help="the tool's Undo setting (yes)")
    args = p.parse_args()
    levels = [l for l in args.levels.split(",") if l]
    modes = [m for m in args.modes.split(",") if m]
    for l in levels:
        if l not in noise_bench.LEVELS:
            sys.exit(f"unknown level {l}: use " + ", ".join(noise_bench.LEVELS))
    if "clean" not in levels:
        levels.insert(0, "clean")  # the ratios need it
    for m in modes:
        if m not in ("R", "W"):
            sys.exit(f"unknown mode {m}: use R and W")

    bench_args = argparse.Namespace(build=args.build, settings="", limit=args.limit, baud=args.baud)
    bench = noise_bench.Bench(bench_args)
    load_before = open("/proc/loadavg").read().split()[0]
    ignoring = {"answer": [False], "ignore": [True], "both": [False, True]}[args.idle_enq]
    # The rows: a level, and whether the emulator ignores an ENQ after a
    # spoiled request (the clean line once, as the first behaviour asked).
    lines = [(l, e) for l in levels for e in ignoring if l != "clean" or e == ignoring[0]]
    results = {(l, e, m): [] for l, e in lines for m in modes}
    # The tool's defaults, what a user gets, unless --undo no.
    settings = "Undo = no\n" if args.undo == "no" else ""
    try:
        for i in range(args.runs):
            seed = args.first_seed + i
            for mode in modes:
                for level, ignore in lines:
                    outcome, secs, *_, err = bench.one(seed, level, mode, settings, trace=False,
                                                       ignore_idle_enq=ignore)
                    results[(level, ignore, mode)].append((outcome, secs))
                    print(f"  {line_name(level, ignore)} {mode} seed {seed}: {outcome} {secs:.2f} s",
                          file=sys.stderr)
                    if outcome in ("silent", "hung"):
                        print(err.decode("utf-8", "replace"), file=sys.stderr)
    finally:
        bench.close()
    load_after = open("/proc/loadavg").read().split()[0]

    paced = f"paced at {args.baud} baud" if args.baud else "unpaced"
    print(f"memxfr on a noisy line, {datetime.date.today().isoformat()}: 32 KiB device, pty {paced}, "
          f"{'Undo = no' if args.undo == 'no' else 'default settings'}, {args.runs} runs per level and mode "
          f"(seeds {args.first_seed}..{args.first_seed + args.runs - 1}); load average {load_before} before, "
          f"{load_after} after")
    print()
    print("| Line | Mode | Runs | Exact | Honest failure | Silent | Median s | Longest s | Median / clean |")
    print("|---|---|---|---|---|---|---|---|---|")
    bad = 0
    for mode in modes:
        clean = statistics.median(s for _, s in results[("clean", ignoring[0], mode)])
        for level, ignore in lines:
            rows = results[(level, ignore, mode)]
            count = {k: sum(1 for o, _ in rows if o == k) for k in noise_bench.OUTCOMES}
            times = [s for _, s in rows]
            median = statistics.median(times)
            bad += count["silent"] + count["hung"]
            hung = f", {count['hung']} hung" if count["hung"] else ""
            print(f"| {line_name(level, ignore)} | {mode} | {len(rows)} | {count['exact']} | {count['honest']}{hung} | "
                  f"{count['silent']} | {median:.2f} | {max(times):.2f} | {median / clean:.2f} |")
    if args.smoke and bad:
        sys.exit(f"{bad} runs ended silent or hung")


if __name__ == "__main__":
    main()
