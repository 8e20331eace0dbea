"""What the tests of kestrel inside other programs need besides tmux panes:
the program itself from Debian's packages, and the null-modem cable.

    ensure_installed(program, package) -> path or None
        The program's path, installing its package (apt-get) when it is
        missing; None when that is impossible.
    with Cable(folder, bps=115200) as cable:   cable.a, cable.b
        build/nullmodem between two pty links made in folder, ready for use.
"""

import os
import shutil
import subprocess
import time

import kestrel_peer as kp


def ensure_installed(program, package):
    found = shutil.which(program)
    if found:
        return found
    sudo = [] if os.geteuid() == 0 else ["sudo", "-n"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    apt = sudo + ["apt-get", "-o", "DPkg::Lock::Timeout=120"]
    install = apt + ["install", "-y", "-qq", package]
    for attempt in (install, apt + ["update", "-qq"], install):
        try:
            subprocess.run(attempt, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=240)
        except (OSError, subprocess.TimeoutExpired):
            return None
        found = shutil.which(program)
        if found:
            return found
    return None


class Cable:
    def __init__(self, folder, bps=115200):
        self.a = os.path.join(folder, "A")
        self.b = os.path.join(folder, "B")
        self.ready = os.path.join(folder, "cable.ready")
        self.bps = bps
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen([kp.build_path("nullmodem"), "--bps", str(self.bps), "--ready-file",
                                      self.ready, self.a, self.b],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.ready) and os.path.getsize(self.ready) > 0):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.__exit__()
                raise RuntimeError("the null-modem cable never became ready")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
