#!/usr/bin/env python3
"""Backups and restores over a noisy line: how many end exact, how many fail
honestly, and how many end with exit status 0 and wrong data (silent).

Every run starts a fresh emulator with a 32 KiB FRAM (--info 600) on an
unpaced pseudo-terminal, with line noise from --ber (what the device sends)
and --ber-in (what it receives), seeded with the run's seed. A backup (R)
reads both areas; a restore (W) writes images made from the seed (a pattern
other than the device's own fill). On exit the emulator saves its memory,
and the run is classified:

  exact   exit 0, and the images (R) or the device's memory (W) are right
  honest  exit status other than 0
  silent  exit 0 with wrong data
  hung    killed after --limit seconds (counted apart; it is neither)

Then, on a clean line: whether the exchanges (the emulator's trace: every
request with its parameters, and the ENQ/NAK counts) and standard output
are the same as with LineCheck = off, and the time of a backup with
LineCheck = always against off.

Runs are sequential, to keep the load modest on a shared machine. Only the
Python standard library is used.
"""

import argparse
import datetime
import itertools
import os
import random
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

INFO_32K = 600  # an information number of 600 or more means a 32 KiB FRAM
NVR_SIZE = 4096
FRAM_SIZE = 32768

# name: (--ber, --ber-in); decimal fractions, as the emulator takes them
LEVELS = {
    "clean": ("0", "0"),
    "3e-5": ("0.00003", "0.00003"),
    "1e-4": ("0.0001", "0.0001"),
    "1e-3": ("0.001", "0.001"),
    "1e-4-out": ("0.0001", "0"),
}
LEVEL_TEXT = {
    "clean": "clean line",
    "3e-5": "BER 3e-5 both ways",
    "1e-4": "BER 1e-4 both ways",
    "1e-3": "BER 1e-3 both ways",
    "1e-4-out": "BER 1e-4 device to host only",
}
OUTCOMES = ("exact", "honest", "silent", "hung")


# Unless the settings file says otherwise: a request the line garbled past
# recognition is answered by nothing, and the tool waits AnswerTimeout for
# it; the default 15 s would make a noisy run last minutes, not change how
# it ends.
DEFAULT_SETTINGS = {"AnswerTimeout": "1"}


def settings_text(base, line_check=None):
    """The settings file's lines, with LineCheck replaced when asked and the
    benchmark's defaults added for keys the file does not give."""
    lines = base.splitlines()
    for key, value in DEFAULT_SETTINGS.items():
        if not any(re.match(rf"\s*{key}\s*=", l, re.I) for l in lines):
            lines.append(f"{key} = {value}")
    if line_check is not None:
        lines = [l for l in lines if not re.match(r"\s*linecheck\s*=", l, re.I)]
        lines.append(f"LineCheck = {line_check}")
    return "\n".join(lines) + "\n"


class Emulator:
    """One regemu process on a pty, paced at baud unless it is 0; stop()
    ends it by its id and collects the memory it saved and its trace
    footer."""

    def __init__(self, regemu, work, seed, level, trace, baud=0, ignore_idle_enq=False):
        ber_out, ber_in = LEVELS[level]
        self.nvr = os.path.join(work, "device-nvr.bin")
        self.fram = os.path.join(work, "device-fram.bin")
        self.trace = os.path.join(work, "trace.txt") if trace else None
        args = [regemu, "--print-path", "--info", str(INFO_32K), "--seed", str(seed),
                "--save-nvr", self.nvr, "--save-fram", self.fram]
        # A clean line is started without the options, so its trace keeps
        # the plain format.
        if ber_out != "0":
            args += ["--ber", ber_out]
        if ber_in != "0":
            args += ["--ber-in", ber_in]
        if self.trace:
            args += ["--trace", self.trace]
        if baud:
            args += ["--baud", str(baud)]
        if ignore_idle_enq:
            args += ["--ignore-idle-enq"]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.port = self.proc.stdout.readline().strip()
        if not self.port:
            self.proc.wait(timeout=10)
            raise RuntimeError("regemu did not start: " + " ".join(args))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("regemu did not stop on SIGTERM")
        self.proc.stdout.close()
        if self.proc.returncode != 0:
            raise RuntimeError(f"regemu ended with status {self.proc.returncode}")
        with open(self.nvr, "rb") as f:
            nvr = f.read()
        with open(self.fram, "rb") as f:
            fram = f.read()
        flips = (0, 0)
        trace = ""
        if self.trace:
            with open(self.trace, encoding="latin-1") as f:
                trace = f.read()
            m = re.search(r"^# enq=\d+ nak=\d+ flips-in=(\d+) flips-out=(\d+)$", trace, re.M)
            if m:
                flips = (int(m[1]), int(m[2]))
        return nvr, fram, flips, trace


class Bench:
    def __init__(self, args):
        self.args = args
        self.memxfr = os.path.join(args.build, "src", "tool", "memxfr")
        self.regemu = os.path.join(args.build, "emulator", "regemu")
        for p in (self.memxfr, self.regemu):
            if not os.access(p, os.X_OK):
                sys.exit(f"not built: {p}")
        self.base = ""
        if args.settings:
            with open(args.settings, encoding="utf-8") as f:
                self.base = f.read()
        self.baud = getattr(args, "baud", 0)  # the emulator's pacing; 0: unpaced
        # The emulator leaves an ENQ after a request it could not parse
        # unanswered, rather than giving its last reply again.
        self.ignore_idle_enq = getattr(args, "ignore_idle_enq", False)
        self.work = tempfile.mkdtemp(prefix="memxfr-noise-")
        self.run_dir = os.path.join(self.work, "run")
        self.last_cpu = 0.0  # CPU seconds of the last run of the tool
        self.nvr = os.path.join(self.run_dir, "nvr.bin")
        self.fram = os.path.join(self.run_dir, "fram.bin")

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_tool(self, port, mode, settings):
        ini = os.path.join(self.work, "memxfr.ini")
        with open(ini, "w", encoding="utf-8") as f:
            f.write(settings)
        env = dict(os.environ, MEMXFR_SETTINGS=ini)
        start = time.monotonic()
        cpu = resource.getrusage(resource.RUSAGE_CHILDREN)
        try:
            r = subprocess.run([self.memxfr, port, "115200", mode, self.nvr, self.fram], env=env,
                               capture_output=True, timeout=self.args.limit)
            rc, out, err = r.returncode, r.stdout, r.stderr
        except subprocess.TimeoutExpired as e:
            rc, out, err = None, e.stdout or b"", e.stderr or b""
        # The tool is the only child waited for in between: the emulator is
        # reaped after the run.
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.last_cpu = after.ru_utime + after.ru_stime - cpu.ru_utime - cpu.ru_stime
        return rc, out, err, time.monotonic() - start

    def images(self, seed):
        """The images a restore writes: a pattern of the seed's own."""
        rnd = random.Random(seed * 7919 + 1)
        return rnd.randbytes(NVR_SIZE), rnd.randbytes(FRAM_SIZE)

    def one(self, seed, level, mode, settings, trace=True, ignore_idle_enq=None):
        """One run; returns (outcome, seconds, flips, trace, stdout, stderr).
        ignore_idle_enq None: as the benchmark was started."""
        if ignore_idle_enq is None:
            ignore_idle_enq = self.ignore_idle_enq
        # A fresh folder: nothing an earlier run left (an image, a file
        # written beside one) can make this run look better or worse.
        shutil.rmtree(self.run_dir, ignore_errors=True)
        os.mkdir(self.run_dir)
        if mode == "W":
            nvr_image, fram_image = self.images(seed)
            with open(self.nvr, "wb") as f:
                f.write(nvr_image)
            with open(self.fram, "wb") as f:
                f.write(fram_image)
        emu = Emulator(self.regemu, self.work, seed, level, trace, self.baud, ignore_idle_enq)
        try:
            rc, out, err, secs = self.run_tool(emu.port, mode, settings)
        finally:
            dev_nvr, dev_fram, flips, text = emu.stop()
        if rc is None:
            outcome = "hung"
        elif rc != 0:
            outcome = "honest"
        else:
            if mode == "R":
                want = (dev_nvr, dev_fram)
                got = tuple(open(p, "rb").read() if os.path.exists(p) else b"" for p in (self.nvr, self.fram))
            else:
                want, got = (nvr_image, fram_image), (dev_nvr, dev_fram)
            outcome = "exact" if got == want else "silent"
            if outcome == "silent":
                err += f"\n{wrong_bytes(got, want)}".encode()
        return outcome, secs, flips, text, out, err

    def level_rows(self):
        settings = settings_text(self.base)
        rows = []
        seeds = range(self.args.first_seed, self.args.first_seed + self.args.runs)
        for level in self.args.levels:
            for mode in self.args.modes:
                counts = dict.fromkeys(OUTCOMES, 0)
                times, flips_in, flips_out = [], 0, 0
                for seed in seeds:
                    outcome, secs, flips, _, _, err = self.one(seed, level, mode, settings)
                    counts[outcome] += 1
                    times.append(secs)
                    flips_in += flips[0]
                    flips_out += flips[1]
                    if outcome in ("silent", "hung") or self.args.verbose:
                        last = err.decode("utf-8", "replace").strip().splitlines()[-1:] or [""]
                        print(f"  {level} {mode} seed {seed}: {outcome} ({secs:.2f} s) {last[0]}",
                              file=sys.stderr)
                rows.append((level, mode, counts, statistics.median(times), max(times), flips_in, flips_out))
                print(f"  done: {LEVEL_TEXT[level]}, {mode}: " +
                      ", ".join(f"{k} {v}" for k, v in counts.items()), file=sys.stderr)
        return rows

    def same_as_off(self, mode):
        """Clean line, the given settings against LineCheck = off: the traces
        and the standard output compared."""
        seed = self.args.first_seed
        a = self.one(seed, "clean", mode, settings_text(self.base))
        b = self.one(seed, "clean", mode, settings_text(self.base, "off"))
        if a[0] != "exact" or b[0] != "exact":
            return f"not comparable: runs ended {a[0]} and {b[0]}"
        ta, tb = a[3].splitlines(), b[3].splitlines()
        requests = sum(1 for l in ta if l.startswith("id="))
        for i, (x, y) in enumerate(itertools.zip_longest(ta, tb, fillvalue="(none)")):
            if x != y:
                return f"exchanges differ at trace line {i + 1}: '{x}' against '{y}' (off)"
        if a[4] != b[4]:
            return "same exchanges, but standard output differs"
        return f"same exchanges ({requests} requests, same ENQ/NAK counts) and same standard output"

    def always_against_off(self):
        """Median time of a clean-line backup with LineCheck = always and = off."""
        wall = {"always": [], "off": []}
        cpu = {"always": [], "off": []}
        for i in range(self.args.timing_runs):
            # Either value goes first in turn, so that neither gains by its place.
            for check in (("off", "always") if i % 2 == 0 else ("always", "off")):
                outcome, secs, *_ = self.one(self.args.first_seed + i, "clean", "R",
                                             settings_text(self.base, check), trace=False)
                if outcome != "exact":
                    return None
                wall[check].append(secs)
                cpu[check].append(self.last_cpu)
        return {k: (statistics.median(wall[k]), min(wall[k]), statistics.median(cpu[k])) for k in wall}


def wrong_bytes(got, want):
    """Where two pairs of images differ, for the report of a silent run."""
    parts = []
    for name, g, w in zip(("NVR", "FRAM"), got, want):
        if len(g) != len(w):
            parts.append(f"{name} holds {len(g)} bytes, not {len(w)}")
        else:
            diff = [i for i in range(len(w)) if g[i] != w[i]]
            if diff:
                parts.append(f"{len(diff)} bytes of {name} wrong, the first at offset {diff[0]}")
    return "; ".join(parts)


def percent(n, total):
    return f"{n} ({100.0 * n / total:.1f} %)" if total else "0"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build", help="build folder with src/tool/memxfr and emulator/regemu")
    p.add_argument("--runs", type=int, default=200, help="runs per level and mode (200)")
    p.add_argument("--levels", default="clean,1e-4,1e-3", help="comma list of " + ", ".join(LEVELS))
    p.add_argument("--modes", default="R,W", help="R, W or R,W")
    p.add_argument("--settings", default="", help="settings file for every run (LineCheck is replaced "
                                                  "where the comparison needs it)")
    p.add_argument("--first-seed", type=int, default=1, help="seed of the first run (1)")
    p.add_argument("--timing-runs", type=int, default=9, help="backups per LineCheck value timed (9)")
    p.add_argument("--limit", type=float, default=600, help="seconds before a run counts as hung (600)")
    p.add_argument("--verbose", action="store_true", help="one line per run on standard error")
    p.add_argument("--ignore-idle-enq", action="store_true",
                   help="the emulator gives no answer to an ENQ after a request it could not parse")
    args = p.parse_args()
    args.levels = [l for l in args.levels.split(",") if l]
    args.modes = [m for m in args.modes.split(",") if m]
    for l in args.levels:
        if l not in LEVELS:
            sys.exit(f"unknown level {l}: use " + ", ".join(LEVELS))
    for m in args.modes:
        if m not in ("R", "W"):
            sys.exit(f"unknown mode {m}: use R and W")
    if args.runs < 1:
        sys.exit("--runs must be at least 1")

    bench = Bench(args)
    try:
        last = args.first_seed + args.runs - 1
        print(f"memxfr line noise, {datetime.date.today().isoformat()}: {args.runs} runs per level and mode, "
              f"seeds {args.first_seed}..{last}; 32 KiB device (--info {INFO_32K}), unpaced pty"
              f"{', ENQ after a spoiled request unanswered' if args.ignore_idle_enq else ''}; "
              f"settings: {args.settings or 'defaults'}, and where not given there: " +
              ", ".join(f"{k} = {v}" for k, v in DEFAULT_SETTINGS.items()))
        print(f"(load average before: {open('/proc/loadavg').read().split()[0]})", file=sys.stderr)
        rows = bench.level_rows()
        print()
        print("| Line | Mode | Runs | Exact | Honest failure | Silent | Median s | Longest s | Bits flipped (in / out) |")
        print("|---|---|---|---|---|---|---|---|---|")
        for level, mode, c, med, longest, fin, fout in rows:
            n = sum(c.values())
            hung = f", {c['hung']} hung" if c["hung"] else ""
            print(f"| {LEVEL_TEXT[level]} | {mode} | {n} | {percent(c['exact'], n)} | "
                  f"{percent(c['honest'], n)}{hung} | {c['silent']} | {med:.2f} | {longest:.2f} | {fin} / {fout} |")
        print()
        for mode in args.modes:
            print(f"Clean line, {mode}, settings as given against LineCheck = off: {bench.same_as_off(mode)}")
        t = bench.always_against_off()
        if t is None:
            print("Clean-line backup timing: a run did not end exact")
        else:
            # On a shared machine the fastest run is the steadiest figure.
            (wa, fa, ca), (wo, fo, co) = t["always"], t["off"]
            print(f"Clean-line backup, {args.timing_runs} runs each, LineCheck = always against off: "
                  f"fastest {fa:.3f} s / {fo:.3f} s (ratio {fa / fo:.2f}), median {wa:.3f} s / {wo:.3f} s "
                  f"(ratio {wa / wo:.2f}), median CPU {ca:.3f} s / {co:.3f} s "
                  f"(ratio {ca / co if co else float('nan'):.2f})")
        print(f"(load average after: {open('/proc/loadavg').read().split()[0]})", file=sys.stderr)
    finally:
        bench.close()


if __name__ == "__main__":
    main()
