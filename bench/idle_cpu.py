#!/usr/bin/env python3
"""Measures what a waiting side costs: a program waits for its peer on a
silent pty (nothing ever answers) for 10 s; prints the CPU share it used.
The sender waits for its receiver's start byte, the receiver for a b_init
(repeating its "S"); bench/run also measures sz and rz the same way.

Usage: bench/idle_cpu.py [build-dir]   (default: build)
"""
import os
import subprocess
import sys
import tempfile
import time

SETTLE_S = 1.0  # start-up and the wait for a quiet line are not the wait
MEASURE_S = 10.0


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def waiting_cpu(argv, env=None, on_stdio=False):
    """CPU % of a core that argv uses while it waits on a silent pty: COM1
    (env's KESTREL_COM1, set here) or, with on_stdio, its stdin and stdout."""
    master, slave = os.openpty()
    slave_path = os.ttyname(slave)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "SAMPLE.BIN"), "wb") as f:
            f.write(os.urandom(4096))
        line = dict(stdin=slave, stdout=slave) if on_stdio else dict(stdin=subprocess.DEVNULL,
                                                                     stdout=subprocess.DEVNULL)
        proc = subprocess.Popen(argv, env=dict(env or os.environ, KESTREL_COM1=slave_path), cwd=work,
                                stderr=subprocess.DEVNULL, **line)
        os.close(slave)
        try:
            time.sleep(SETTLE_S)
            before, t0 = cpu_seconds(proc.pid), time.monotonic()
            time.sleep(MEASURE_S)
            used, elapsed = cpu_seconds(proc.pid) - before, time.monotonic() - t0
        finally:
            proc.kill()
            proc.wait()
            os.close(master)
    return 100 * used / elapsed


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    kestrel = os.path.abspath(os.path.join(build, "kestrel"))
    share = waiting_cpu([kestrel, "/tx/bbs", "SAMPLE.BIN"])
    print(f"waiting sender: {share:.2f}% of a core over {MEASURE_S:.0f} s")


if __name__ == "__main__":
    main()
