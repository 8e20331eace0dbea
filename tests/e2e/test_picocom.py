"""kestrel inside a terminal program: two picocom sessions in tmux, joined by
the null-modem cable (build/nullmodem, 115200 bps), each with
`env KESTREL_COM1=stdio kestrel ...` as its send and receive command.  One
side types C-a C-r and an empty name (store under the announced name), the
other C-a C-s and the file's name; picocom runs kestrel with the line on its
standard input and output and its terminal on standard error.  The status
form shows in picocom's terminal, the file arrives byte for byte, both
commands end with exit status 0, and picocom goes on using the line after.

picocom comes from Debian's packages; the test installs it when missing and
is skipped, saying so, only when it cannot be installed."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402

TMUX = "/usr/bin/tmux"
CONTENT = bytes(random.Random(12).randrange(256) for _ in range(100000))  # about 9 s at 115200 bps


def ensure_installed(program, package):
    """The program's path, installing its Debian package when missing; None if impossible."""
    found = shutil.which(program)
    if found:
        return found
    sudo = [] if os.geteuid() == 0 else ["sudo", "-n"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = sudo + ["apt-get", "-o", "DPkg::Lock::Timeout=120", "install", "-y", "-qq", package]
    for attempt in (install, sudo + ["apt-get", "-o", "DPkg::Lock::Timeout=120", "update", "-qq"], install):
        try:
            subprocess.run(attempt, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=240)
        except (OSError, subprocess.TimeoutExpired):
            return None
        found = shutil.which(program)
        if found:
            return found
    return None


class InsidePicocom(unittest.TestCase):
    def setUp(self):
        self.picocom = ensure_installed("picocom", "picocom")
        if not self.picocom or not os.path.exists(TMUX):
            self.skipTest("picocom or tmux is not installed and could not be installed")
        self.dir = tempfile.TemporaryDirectory()
        self.work = self.dir.name
        self.socket = f"kestrel-picocom-{os.getpid()}"
        self.cable = None
        for side in ("tx", "rx"):
            os.makedirs(os.path.join(self.work, side))
        with open(os.path.join(self.work, "tx", "DATA.BIN"), "wb") as f:
            f.write(CONTENT)

    def tearDown(self):
        subprocess.run(self.tmux_args("kill-server"), stderr=subprocess.DEVNULL)
        if self.cable:
            self.cable.terminate()
            self.cable.wait(timeout=10)
        self.dir.cleanup()

    def tmux_args(self, *args):
        return [TMUX, "-u", "-L", self.socket, "-f", "/dev/null"] + list(args)

    def tmux(self, *args):
        return subprocess.run(self.tmux_args(*args), check=True, capture_output=True, text=True).stdout

    def screen(self, session):
        return self.tmux("capture-pane", "-p", "-t", session)

    def wait_for(self, session, text, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.screen(session):
                return
            time.sleep(0.1)
        self.fail(f"{session}: no {text!r} on the screen:\n{self.screen(session)}")

    def start_cable(self):
        ready = os.path.join(self.work, "ready")
        self.cable = subprocess.Popen([kp.build_path("nullmodem"), "--bps", "115200", "--ready-file", ready,
                                       os.path.join(self.work, "A"), os.path.join(self.work, "B")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(ready) and os.path.getsize(ready) > 0):
            self.assertLess(time.monotonic(), deadline, "the cable never became ready")
            time.sleep(0.05)

    def start_picocom(self, session, port):
        kestrel = kp.build_path("kestrel")
        command = (f"{self.picocom} --baud 115200"
                   f" --send-cmd 'env KESTREL_COM1=stdio {kestrel} /tx/bbs'"
                   f" --receive-cmd 'env KESTREL_COM1=stdio {kestrel} /rx/bbs'"
                   f" {os.path.join(self.work, port)}; exec sleep 600")
        self.tmux("new-session", "-d", "-s", session, "-x", "100", "-y", "30",
                  "-c", os.path.join(self.work, session), command)
        self.wait_for(session, "Terminal ready")

    def test_a_file_between_two_picocom_sessions(self):
        self.start_cable()
        self.start_picocom("tx", "A")
        self.start_picocom("rx", "B")

        self.tmux("send-keys", "-t", "rx", "C-a", "C-r")
        self.wait_for("rx", "*** file:")
        self.tmux("send-keys", "-t", "rx", "Enter")  # no name: the announced one
        self.tmux("send-keys", "-t", "tx", "C-a", "C-s")
        self.wait_for("tx", "*** file:")
        self.tmux("send-keys", "-t", "tx", "DATA.BIN", "Enter")

        # The form is drawn on picocom's terminal (kestrel's standard error).
        self.wait_for("tx", "TX: COM1")
        self.wait_for("rx", "RX: COM1")
        self.assertIn("K E S T R E L", self.screen("tx"))

        self.wait_for("tx", "*** exit status: 0 ***", timeout=120)
        self.wait_for("rx", "*** exit status: 0 ***", timeout=30)
        with open(os.path.join(self.work, "rx", "DATA.BIN"), "rb") as f:
            self.assertEqual(f.read(), CONTENT, "the file arrives byte for byte")
        self.assertEqual(os.listdir(os.path.join(self.work, "rx")), ["DATA.BIN"])

        # picocom has its line back: what is typed on one side shows on the other.
        self.tmux("send-keys", "-t", "tx", "-l", "typed-after-the-transfer")
        self.wait_for("rx", "typed-after-the-transfer")


if __name__ == "__main__":
    unittest.main()
