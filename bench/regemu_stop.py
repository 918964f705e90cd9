#!/usr/bin/env python3
"""How soon regemu stops after SIGTERM or SIGINT, in the states a test or a
script leaves it in: idle, with its reply queue full (requests sent and no
reply read), in the middle of a transfer on a pseudo-terminal, with a TCP
connection open, and serving UDP. Each must be stopped within 0.2 s; the
exit status is 1 when one is not.

    python3 bench/regemu_stop.py [--build DIR] [--runs N]
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import tty

LIMIT = 0.2


def frame(i):
    body = b"KVTA" + bytes([0x20 + i % 80]) + b"91" + b"3\x1c61440\x1c64\x1c\x03"
    x = 0
    for c in body:
        x ^= c
    return b"\x02" + body + b"%02X" % x


def start(regemu, args):
    p = subprocess.Popen([regemu, "--print-path"] + args, stdout=subprocess.PIPE)
    return p, p.stdout.readline().decode().strip()


def stopped_in(p, sig):
    t = time.monotonic()
    p.send_signal(sig)
    p.wait()
    return time.monotonic() - t


def idle(regemu, memxfr, sig):
    p, _ = start(regemu, ["--pty"])
    return stopped_in(p, sig)


def queue_full(regemu, memxfr, sig):
    p, path = start(regemu, ["--pty"])
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    for i in range(300):
        os.write(fd, frame(i))
    time.sleep(0.5)
    took = stopped_in(p, sig)
    os.close(fd)
    return took


def mid_transfer(regemu, memxfr, sig, transport="--pty"):
    args = [transport] + (["127.0.0.1:0"] if transport != "--pty" else []) + ["--baud", "9600"]
    p, where = start(regemu, args)
    port = where if transport == "--pty" else "%s://127.0.0.1:%s" % (transport[2:], where)
    env = dict(os.environ, MEMXFR_SETTINGS="")
    with tempfile.TemporaryDirectory() as d:
        tool = subprocess.Popen([memxfr, port, "115200", "R", os.path.join(d, "n"), os.path.join(d, "f")],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        time.sleep(0.5)
        took = stopped_in(p, sig)
        tool.kill()
        tool.wait()
    return took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    regemu = os.path.join(a.build, "emulator", "regemu")
    memxfr = os.path.join(a.build, "src", "tool", "memxfr")
    states = [
        ("idle on a pty", idle),
        ("reply queue full", queue_full),
        ("mid-transfer, pty at 9600", mid_transfer),
        ("mid-transfer, tcp", lambda r, m, s: mid_transfer(r, m, s, "--tcp")),
        ("mid-transfer, udp", lambda r, m, s: mid_transfer(r, m, s, "--udp")),
    ]
    worst = 0.0
    print("%-28s %8s %8s" % ("state", "SIGTERM", "SIGINT"))
    for name, fn in states:
        row = []
        for sig in (signal.SIGTERM, signal.SIGINT):
            took = max(fn(regemu, memxfr, sig) for _ in range(a.runs))
            worst = max(worst, took)
            row.append("%6.0f ms" % (took * 1000))
        print("%-28s %8s %8s" % (name, row[0], row[1]))
    print("worst %.0f ms (limit %.0f ms)" % (worst * 1000, LIMIT * 1000))
    return 0 if worst <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
