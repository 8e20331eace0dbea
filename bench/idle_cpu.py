#!/usr/bin/env python3
"""Measures what a waiting side costs: a sender waits for its receiver's
start byte on a silent pty for 10 s; prints the CPU share it used.

Usage: bench/idle_cpu.py [build-dir]   (default: build)
"""
import os, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
kestrel = os.path.abspath(os.path.join(build, "kestrel"))
master, slave = os.openpty()
slave_path = os.ttyname(slave)
os.close(slave)
with tempfile.TemporaryDirectory() as work:
    sample = os.path.join(work, "SAMPLE.BIN")
    with open(sample, "wb") as f:
        f.write(os.urandom(4096))
    env = dict(os.environ, KESTREL_COM1=slave_path)
    proc = subprocess.Popen([kestrel, "/tx/bbs", sample], env=env, cwd=work,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    time.sleep(1.0)  # start-up and the wait for a quiet line

    def cpu_seconds():
        fields = open(f"/proc/{proc.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    before, t0 = cpu_seconds(), time.monotonic()
    time.sleep(10.0)
    used, elapsed = cpu_seconds() - before, time.monotonic() - t0
    proc.kill()
    proc.wait()
print(f"waiting sender: {used:.3f} s CPU in {elapsed:.1f} s = {100 * used / elapsed:.2f}% of a core")
