#!/usr/bin/env python3
"""What this machine adds to every paced exchange, independent of memxfr.

A paced exchange lets both processes idle for the wire time; then a timer
must fire in the emulator and the reply must wake the tool through the
pseudo-terminal. This measures both: one byte's round trip through a pty and
an echoing process, back to back and after 14 ms of idling (a 64-byte
exchange at 115200 baud), and how late a 13.9 ms sleep wakes.
"""
import os
import pty
import select
import statistics
import time
import tty

RUNS = 300


def summary(samples):
    s = sorted(samples)
    return f"median {statistics.median(s) * 1e6:.0f} us, p90 {s[int(len(s) * 0.9)] * 1e6:.0f} us"


def main():
    master, slave = pty.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    pid = os.fork()
    if pid == 0:  # the echoing peer
        while True:
            b = os.read(master, 1)
            if not b or b == b"q":
                os._exit(0)
            os.write(master, b)

    def round_trips(pause):
        out = []
        for _ in range(RUNS):
            if pause:
                time.sleep(pause)
            t = time.perf_counter()
            os.write(slave, b"x")
            select.select([slave], [], [])
            os.read(slave, 1)
            out.append(time.perf_counter() - t)
        return out

    print("pty round trip, back to back:   " + summary(round_trips(0)))
    print("pty round trip, after 14 ms idle: " + summary(round_trips(0.014)))
    os.write(slave, b"q")
    os.waitpid(pid, 0)
    late = []
    for _ in range(RUNS):
        t = time.perf_counter()
        time.sleep(0.0139)
        late.append(time.perf_counter() - t - 0.0139)
    print("a 13.9 ms sleep wakes late by:   " + summary(late))
    print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
