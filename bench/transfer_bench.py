#!/usr/bin/env python3
"""Times whole transfers of the built memxfr against regemu and prints a table.

For every row (transport, pacing, adapter latency) a fresh emulator with a
64 KiB FRAM serves a full read (NVR + FRAM into two files) and a full write
(the same two files back). Each figure is the median of several runs.

The wire-time lower bound is the exact number of bytes that crossed the link
(request frames, reply frames and handshake bytes, taken from the system
calls of a traced run on that link) at 10 bits a byte and the paced baud
rate. Pacing and latency do not change which bytes are exchanged, only
when: a paced row uses the byte count of the unpaced pseudo-terminal run of
the same mode, and the emulator's handshake counters prove that no extra
ENQ/NAK bytes were exchanged in the paced runs (a row where some were is
marked).

Rows with a relay put a serial-port server or relay between the tool and
the emulator's pseudo-terminal, on loopback: ser2net 4 in raw TCP with its
default settings or tuned (tcp(nodelay), chardelay: false), ser2net 4's
RFC 2217 accepter (the tool sets the line), or socat between two
pseudo-terminals. Their byte and read-call
counts come from a traced unpaced run through the same relay.

Only the Python standard library is used; strace is needed for the byte and
system-call counts, ser2net and socat for the relay rows.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

INFO_64K = 599  # an information number below 600 means a 64 KiB FRAM
NVR_SIZE = 4096
FRAM_SIZE = 65536


@dataclass
class Row:
    name: str
    transport: str  # pty, tcp, udp or rfc2217: what the tool opens
    baud: int = 0  # emulator pacing; 0 = unpaced
    latency_ms: int = 0
    relay: str = ""  # "", ser2net, ser2net-tuned, ser2net-rfc2217, ser2net-rfc2217-tuned or socat-pty
    # (the emulator then serves a pty)

    @property
    def paced(self):
        return self.baud > 0


ROWS = [
    Row("pty 115200", "pty", 115200),
    Row("pty 57600", "pty", 57600),
    Row("pty 115200 +1 ms", "pty", 115200, 1),
    Row("pty 115200 +16 ms", "pty", 115200, 16),
    Row("pty unpaced", "pty"),
    Row("tcp unpaced", "tcp"),
    Row("udp unpaced", "udp"),
    Row("ser2net 115200", "tcp", 115200, relay="ser2net"),
    Row("ser2net tuned 115200", "tcp", 115200, relay="ser2net-tuned"),
    Row("socat pty 115200", "pty", 115200, relay="socat-pty"),
    Row("rfc2217 115200", "rfc2217", 115200, relay="ser2net-rfc2217"),
    Row("rfc2217 tuned 115200", "rfc2217", 115200, relay="ser2net-rfc2217-tuned"),
    Row("ser2net unpaced", "tcp", relay="ser2net"),
    Row("ser2net tuned unpaced", "tcp", relay="ser2net-tuned"),
    Row("rfc2217 unpaced", "rfc2217", relay="ser2net-rfc2217"),
    Row("rfc2217 tuned unpaced", "rfc2217", relay="ser2net-rfc2217-tuned"),
    Row("socat pty unpaced", "pty", relay="socat-pty"),
]

# A full read through ser2net's default raw TCP took this long before the
# link set TCP_NODELAY and renewed TCP_QUICKACK (the trial).
SER2NET_READ_BEFORE_S = 48.6


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def can_connect(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def wait_until(ready, what, proc, limit=10.0):
    """Polls until ready() holds: readiness is seen, not guessed with a sleep."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"{what} exited with status {proc.returncode}")
        if ready():
            return
        time.sleep(0.02)
    raise RuntimeError(f"{what} did not become ready in {limit} s")


class RelayProc:
    """A serial-port server or relay in front of the emulator's pty, stopped by its process id."""

    def __init__(self, kind, emu_pty, workdir):
        self.kind, self.proc, self.log = kind, None, open(os.path.join(workdir, kind + ".log"), "w")
        if kind.startswith("ser2net"):
            if not shutil.which("ser2net"):
                raise RuntimeError("ser2net is not installed (scripts/deps.sh installs it)")
            port = free_port()
            tuned = kind.endswith("-tuned")
            rfc2217 = kind.startswith("ser2net-rfc2217")
            config = os.path.join(workdir, "ser2net.yaml")
            with open(config, "w") as f:
                # kickolduser only lets the tool in right after the readiness probe.
                # Over RFC 2217 the tool sets the line: it starts at 9600 baud.
                f.write("%YAML 1.1\n---\nconnection: &device\n"
                        f"  accepter: {'telnet(rfc2217),' if rfc2217 else ''}tcp{'(nodelay)' if tuned else ''},"
                        f"127.0.0.1,{port}\n"
                        f"  connector: serialdev,{emu_pty},{'9600n81' if rfc2217 else '115200n81'},local\n"
                        "  options:\n    kickolduser: true\n" + ("    chardelay: false\n" if tuned else ""))
            self.proc = subprocess.Popen(["ser2net", "-n", "-d", "-u", "-c", config], stdout=self.log,
                                         stderr=subprocess.STDOUT)
            wait_until(lambda: can_connect(port), "ser2net", self.proc)
            self.port = f"{'rfc2217' if rfc2217 else 'tcp'}://127.0.0.1:{port}"
        elif kind == "socat-pty":
            link = os.path.join(workdir, "ttyRelay")
            self.proc = subprocess.Popen(["socat", f"PTY,link={link},raw,echo=0", f"OPEN:{emu_pty},raw,echo=0"],
                                         stdout=self.log, stderr=subprocess.STDOUT)
            wait_until(lambda: os.path.exists(link), "socat", self.proc)
            self.port = link
        else:
            raise ValueError(kind)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


@dataclass
class Run:
    wall: float
    cpu: float
    rss_kib: int
    exchanges: int = 0


@dataclass
class Traced:
    exchanges: int
    bytes_out: int
    bytes_in: int
    reads: int


class Emulator:
    """One regemu process; the context manager stops it and reads its trace footer."""

    def __init__(self, regemu, row, workdir, trace):
        self.args = [regemu, "--print-path", "--info", str(INFO_64K)]
        self.workdir = workdir
        self.relay = None
        if row.transport == "pty" or row.relay:
            self.args.append("--pty")
        else:
            self.args += ["--" + row.transport, "127.0.0.1:0"]
        if row.baud:
            self.args += ["--baud", str(row.baud)]
        if row.latency_ms:
            self.args += ["--latency-ms", str(row.latency_ms)]
        self.trace = os.path.join(workdir, "trace.txt") if trace else None
        if self.trace:
            self.args += ["--trace", self.trace]
        self.row = row
        self.enq = self.nak = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, text=True)
        where = self.proc.stdout.readline().strip()
        if not where:
            raise RuntimeError("regemu did not start: " + " ".join(self.args))
        if self.row.relay:
            try:
                self.relay = RelayProc(self.row.relay, where, self.workdir)
            except Exception:
                self.proc.send_signal(signal.SIGTERM)
                self.proc.wait(timeout=10)
                raise
            self.port = self.relay.port
        elif self.row.transport == "pty":
            self.port = where
        else:
            self.port = f"{self.row.transport}://127.0.0.1:{where}"
        return self

    def requests(self):
        """Requests traced so far (the file is appended to as they arrive)."""
        with open(self.trace) as f:
            return sum(1 for line in f if line.startswith("id="))

    def __exit__(self, *exc):
        if self.relay:
            self.relay.stop()
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
        if self.trace:
            with open(self.trace) as f:
                for line in f:
                    m = re.match(r"# enq=(\d+) nak=(\d+)", line)
                    if m:
                        self.enq, self.nak = int(m[1]), int(m[2])
        return False


class Bench:
    def __init__(self, args):
        self.memxfr = os.path.join(args.build, "src", "tool", "memxfr")
        self.regemu = os.path.join(args.build, "emulator", "regemu")
        self.measure = os.path.join(args.build, "bench", "measure_child")
        for p in (self.memxfr, self.regemu, self.measure):
            if not os.access(p, os.X_OK):
                sys.exit(f"not built: {p}")
        self.args = args
        self.work = tempfile.mkdtemp(prefix="memxfr-bench-")
        settings = os.path.join(self.work, "bench.ini")
        with open(settings, "w") as f:
            f.write("[memxfr]\nLog = no\nVerify = no\n")
        self.env = dict(os.environ, MEMXFR_SETTINGS=settings)
        self.nvr = os.path.join(self.work, "nvr.bin")
        self.fram = os.path.join(self.work, "fram.bin")
        self.reference = None  # the images of the first full read

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def command(self, port, baud, mode):
        return [self.memxfr, port, str(baud or 115200), mode, self.nvr, self.fram]

    def check_images(self):
        with open(self.nvr, "rb") as f:
            nvr = f.read()
        with open(self.fram, "rb") as f:
            fram = f.read()
        if len(nvr) != NVR_SIZE or len(fram) != FRAM_SIZE:
            raise RuntimeError(f"image sizes {len(nvr)}/{len(fram)}, expected {NVR_SIZE}/{FRAM_SIZE}")
        if self.reference is None:
            self.reference = (nvr, fram)
        elif (nvr, fram) != self.reference:
            raise RuntimeError("a read produced different images than the first one")

    def timed(self, emu, row, mode):
        cmd = self.command(emu.port, row.baud, mode)
        before = emu.requests() if emu.trace else 0
        cost = os.path.join(self.work, "cost.txt")
        proc = subprocess.run([self.measure, cost] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              env=self.env)
        if proc.returncode != 0:
            raise RuntimeError(f"{row.name} {mode}: memxfr exited {proc.returncode}: "
                               f"{proc.stderr.decode(errors='replace').strip()}")
        if mode == "R":
            self.check_images()
        with open(cost) as f:
            wall, user, system, rss_kib, _ = f.read().split()
        run = Run(float(wall), float(user) + float(system), int(rss_kib))
        if emu.trace:
            run.exchanges = emu.requests() - before
        return run

    def traced(self, emu, row, mode):
        """One run under strace: bytes and read calls on the link's descriptor."""
        out = os.path.join(self.work, "strace.txt")
        cmd = ["strace", "-qq", "-o", out, "-e", "trace=openat,socket,read,write,recvfrom,sendto",
               "-e", "signal=none", "-s", "0"] + self.command(emu.port, row.baud, mode)
        before = emu.requests()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=self.env)
        if r.returncode != 0:
            raise RuntimeError(f"{row.name} {mode} under strace exited {r.returncode}: {r.stderr.decode().strip()}")
        if mode == "R":
            self.check_images()
        exchanges = emu.requests() - before
        link_fd = None
        bytes_out = bytes_in = reads = 0
        call = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+)")
        with open(out) as f:
            for line in f:
                m = call.match(line)
                if not m:
                    continue
                name, argtext, result = m[1], m[2], int(m[3])
                if name == "openat" and row.transport == "pty" and f'"{emu.port}"' in argtext:
                    link_fd = result
                elif name == "socket" and row.transport != "pty" and "AF_INET" in argtext:
                    link_fd = result
                elif link_fd is not None and argtext.split(",", 1)[0] == str(link_fd):
                    if name in ("read", "recvfrom"):
                        reads += 1
                        bytes_in += max(result, 0)
                    elif name in ("write", "sendto"):
                        bytes_out += max(result, 0)
        if link_fd is None:
            raise RuntimeError(f"{row.name}: the link's descriptor was not found in the trace")
        return Traced(exchanges, bytes_out, bytes_in, reads)


def fmt(x, digits=3):
    return "-" if x is None else f"{x:.{digits}f}"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(here, "..", "build-bench"), help="build directory")
    p.add_argument("--runs", type=int, default=3, help="runs per paced row (default 3)")
    p.add_argument("--fast-runs", type=int, default=7, help="runs per unpaced row (default 7)")
    p.add_argument("--rows", default="", help="comma-separated substrings: only rows whose name holds one "
                   "(one ending in $: whose name ends with it)")
    args = p.parse_args()
    if not shutil.which("strace"):
        sys.exit("strace is needed for the byte and system-call counts")

    def wanted(name, pattern):
        pattern = pattern.strip()
        return name.endswith(pattern[:-1]) if pattern.endswith("$") else pattern in name

    rows = [r for r in ROWS if not args.rows or any(wanted(r.name, s) for s in args.rows.split(","))]
    bench = Bench(args)
    results = []  # (row, mode, median run, traced, handshake bytes)
    traced_pty = {}
    try:
        # The unpaced pseudo-terminal is traced first: its byte counts serve
        # the paced rows too.
        for row in sorted(rows, key=lambda r: r.paced):
            print(f"... {row.name}", file=sys.stderr, flush=True)
            traced = {}
            if row.relay:
                # Through a relay the reply may come in pieces: count them on
                # the relay itself.
                probe = Row("probe", row.transport, relay=row.relay)
                with Emulator(bench.regemu, probe, bench.work, trace=True) as emu:
                    for mode in "RW":
                        traced[mode] = bench.traced(emu, probe, mode)
            elif not row.paced or "R" not in traced_pty:
                probe = Row("probe", row.transport)
                with Emulator(bench.regemu, probe, bench.work, trace=True) as emu:
                    for mode in "RW":
                        traced[mode] = bench.traced(emu, probe, mode)
                if row.transport == "pty":
                    traced_pty = dict(traced)
            if row.paced and not row.relay:
                traced = traced_pty
            runs = {"R": [], "W": []}
            n = args.runs if row.paced else args.fast_runs
            # Paced runs keep the trace: its footer proves the handshake stayed
            # quiet, and its cost is hidden in the paced wait. Unpaced runs go
            # without it, as the trace costs a file append per request.
            with Emulator(bench.regemu, row, bench.work, trace=row.paced) as emu:
                for _ in range(n):
                    for mode in "RW":
                        runs[mode].append(bench.timed(emu, row, mode))
            handshake = (emu.enq or 0) + (emu.nak or 0)
            for mode in "RW":
                rs = runs[mode]
                for r in rs:
                    if row.paced and r.exchanges != traced[mode].exchanges:
                        raise RuntimeError(f"{row.name} {mode}: {r.exchanges} exchanges, "
                                           f"{traced[mode].exchanges} in the traced run")
                med = Run(statistics.median(r.wall for r in rs), statistics.median(r.cpu for r in rs),
                          int(statistics.median(r.rss_kib for r in rs)))
                results.append((row, mode, med, traced[mode], handshake))
    finally:
        bench.close()

    order = {r.name: i for i, r in enumerate(ROWS)}
    results.sort(key=lambda t: (order[t[0].name], t[1]))
    head = ["row", "mode", "exchanges", "link bytes", "wire bound s", "floor s", "wall s", "wall/wire",
            "wall/floor", "CPU s", "peak RSS MiB", "reads/exch"]
    lines = []
    for row, mode, med, tr, hs in results:
        total = tr.bytes_out + tr.bytes_in
        wire = total * 10 / row.baud if row.paced else None
        # With adapter latency every exchange also waits 2 L (each direction once).
        floor = wire + tr.exchanges * 2 * row.latency_ms / 1000 if row.paced else None
        mark = " (+%d handshake bytes)" % hs if row.paced and hs else ""
        lines.append([row.name, "read" if mode == "R" else "write", str(tr.exchanges), f"{total}{mark}",
                      fmt(wire, 2), fmt(floor, 2), fmt(med.wall), fmt(med.wall / wire if wire else None),
                      fmt(med.wall / floor if floor else None), fmt(med.cpu), fmt(med.rss_kib / 1024, 1),
                      fmt(tr.reads / tr.exchanges, 2)])
    print(f"runs per row: paced {args.runs}, unpaced {args.fast_runs} (medians)")
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join("---" for _ in head) + "|")
    for ln in lines:
        print("| " + " | ".join(ln) + " |")

    print()
    ok = True
    for row, mode, med, tr, hs in results:
        if row.paced and not row.latency_ms and not row.relay:
            wire = (tr.bytes_out + tr.bytes_in) * 10 / row.baud
            good = med.wall <= wire * 1.03
            ok &= good
            print(f"{'met ' if good else 'MISS'} {row.name} {mode}: wall within 3% of the wire bound "
                  f"({med.wall / wire:.4f})")
        if row.name == "pty unpaced" and mode == "R":
            for what, value, limit, unit in (("wall", med.wall, 0.25, "s"), ("CPU", med.cpu, 0.1, "s"),
                                              ("peak RSS", med.rss_kib / 1024, 8, "MiB")):
                good = value < limit
                ok &= good
                print(f"{'met ' if good else 'MISS'} {row.name} read: {what} {value:.3f} {unit} < {limit} {unit}")
    ok &= relay_targets(results)
    return 0 if ok else 1


def relay_targets(results):
    """Relay rows against the direct rows of the same run; unpaced ratios are shown, not judged."""
    wall = {(row.name, mode): med.wall for row, mode, med, _, _ in results}
    ok = True

    def judge(name, mode, value, limit, text):
        nonlocal ok
        good = value <= limit
        ok &= good
        print(f"{'met ' if good else 'MISS'} {name} {'read' if mode == 'R' else 'write'}: {text}")

    for mode in "RW":
        direct = wall.get(("pty 115200", mode))
        for name, factor in (("ser2net 115200", 1.3), ("ser2net tuned 115200", 1.05), ("socat pty 115200", 1.05),
                             ("rfc2217 115200", 1.3), ("rfc2217 tuned 115200", 1.05)):
            w = wall.get((name, mode))
            if w is not None and direct:
                judge(name, mode, w, direct * factor, f"{w / direct:.3f} x the direct pty ({factor} allowed)")
        w = wall.get(("ser2net unpaced", mode))
        if w is not None and mode == "R":
            judge("ser2net unpaced", mode, w, SER2NET_READ_BEFORE_S / 10,
                  f"{w:.3f} s, {SER2NET_READ_BEFORE_S / w:.1f} x faster than {SER2NET_READ_BEFORE_S} s")
        for name, base in (("ser2net tuned unpaced", "tcp unpaced"),
                           ("socat pty unpaced", "pty unpaced"),
                           ("rfc2217 unpaced", "ser2net unpaced"),
                           ("rfc2217 tuned unpaced", "ser2net tuned unpaced")):
            w, d = wall.get((name, mode)), wall.get((base, mode))
            if w is not None and d:
                print(f"info {name} {'read' if mode == 'R' else 'write'}: {w / d:.3f} x {base}")
    return ok


if __name__ == "__main__":
    sys.exit(main())
