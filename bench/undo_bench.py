#!/usr/bin/env python3
"""Times restores with the undo pair (Undo = yes) against Undo = no.

Three cases, each side by side in one run, on a pseudo-terminal paced at
115200 baud by regemu, a register with 64 KiB of FRAM:

- a restore of images unlike the register's memory (every chunk written);
- a restore of the images the register already holds (nothing written);
- a restore run again after one interrupted at half its chunks.

Each run starts a fresh emulator loaded with the same memory, so both
settings meet the same register. The half-restored register is made by a
real interruption (SIGINT once the progress passes half the chunks), saved
by the emulator on exit, and loaded for both runs that follow.

Goals: at most 2.1x, 1.05x and 1.6x the time of Undo = no.
Only the Python standard library is used.
"""

import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

NVR_SIZE = 4096
FRAM_SIZE = 65536
GOALS = {"different image": 2.1, "image already held": 1.05, "interrupted at 50 %, run again": 1.6}


class Emulator:
    """One paced regemu on a pseudo-terminal, loaded from two files."""

    def __init__(self, regemu, nvr, fram, save_nvr=None, save_fram=None):
        self.args = [regemu, "--print-path", "--info", "599", "--baud", "115200", "--nvr", nvr, "--fram", fram]
        if save_nvr:
            self.args += ["--save-nvr", save_nvr, "--save-fram", save_fram]

    def __enter__(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, text=True)
        self.path = self.proc.stdout.readline().strip()
        if not self.path:
            raise RuntimeError("regemu did not start: " + " ".join(self.args))
        return self

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def restore(memxfr, port, nvr, fram, ini, stop_at=None):
    """Runs mode W; stop_at: SIGINT once standard output holds that text. Returns seconds and the exit status."""
    env = dict(os.environ, MEMXFR_SETTINGS=ini, MEMXFR_REPORT="")
    start = time.monotonic()
    proc = subprocess.Popen([memxfr, port, "115200", "W", nvr, fram], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    out = b""
    signalled = False
    while True:
        chunk = proc.stdout.read1(4096)
        if not chunk:
            break
        out += chunk
        if stop_at and not signalled and stop_at.encode() in out:
            proc.send_signal(signal.SIGINT)
            signalled = True
    status = proc.wait()
    return time.monotonic() - start, status


def timed_pair(memxfr, regemu, work, device, images, label):
    """Restores images onto a register holding device, with Undo = no and then yes."""
    times = {}
    for undo in ("no", "yes"):
        ini = os.path.join(work, "undo-" + undo + ".ini")
        write_file(ini, ("Undo = " + undo + "\nDigest = no\nUndoFolder = " + os.path.join(work, "undo") + "\n").encode())
        with Emulator(regemu, *device) as emu:
            seconds, status = restore(memxfr, emu.path, *images, ini)
        if status != 0:
            raise RuntimeError(f"{label}: the restore with Undo = {undo} ended with {status}")
        times[undo] = seconds
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder holding memxfr and emulator/regemu")
    args = parser.parse_args()
    memxfr = os.path.join(args.build, "src", "tool", "memxfr")
    regemu = os.path.join(args.build, "emulator", "regemu")
    load_before = open("/proc/loadavg").read().split()[:3]
    rng = random.Random(28)
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "undo"))

        def pair(name, nvr, fram):
            paths = (os.path.join(work, name + ".nvr"), os.path.join(work, name + ".fram"))
            write_file(paths[0], nvr)
            write_file(paths[1], fram)
            return paths

        old = pair("old", rng.randbytes(NVR_SIZE), rng.randbytes(FRAM_SIZE))
        new = pair("new", rng.randbytes(NVR_SIZE), rng.randbytes(FRAM_SIZE))
        rows = {}
        rows["different image"] = timed_pair(memxfr, regemu, work, old, new, "different image")
        rows["image already held"] = timed_pair(memxfr, regemu, work, new, new, "image already held")

        # Half the chunks: the 64 of the NVR and 480 of the FRAM's 1024.
        half = (os.path.join(work, "half.nvr"), os.path.join(work, "half.fram"))
        ini = os.path.join(work, "undo-yes.ini")
        with Emulator(regemu, *old, save_nvr=half[0], save_fram=half[1]) as emu:
            _, status = restore(memxfr, emu.path, *new, ini, stop_at=f"\rWrited {480 * 64} bytes of {FRAM_SIZE} ")
        if status != 130:
            raise RuntimeError(f"the restore to be interrupted ended with {status}")
        rows["interrupted at 50 %, run again"] = timed_pair(memxfr, regemu, work, half, new, "interrupted")

    load_after = open("/proc/loadavg").read().split()[:3]
    print(f"restores at 115200 baud (paced pty), 64 KiB FRAM; load average before {' '.join(load_before)}, "
          f"after {' '.join(load_after)}, {os.cpu_count()} cores")
    print(f"{'case':34} {'Undo = no':>10} {'Undo = yes':>11} {'ratio':>6} {'goal':>6}")
    failed = False
    for name, t in rows.items():
        ratio = t["yes"] / t["no"]
        ok = ratio <= GOALS[name]
        failed |= not ok
        print(f"{name:34} {t['no']:9.1f}s {t['yes']:10.1f}s {ratio:5.2f}x {GOALS[name]:5.2f}x {'' if ok else 'MISSED'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
