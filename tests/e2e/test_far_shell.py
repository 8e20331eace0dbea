"""kestrel typed at the far end's shell, as on a board reached over its
serial console: a login shell (bash with job control) runs on one end of the
null-modem cable (build/nullmodem, 115200 bps) with that end as its
controlling terminal, as getty leaves it; picocom in tmux on the other end
types the command line there, then starts the matching transfer with C-a C-r
or C-a C-s, its commands being `env KESTREL_COM1=stdio kestrel ...`.

The far end's kestrel has the line raw while it runs (a file full of the
bytes a cooked line would change or act on crosses identical), draws nothing
on it and reads no keys from it (it ends without the end alarm's key), gives
the shell back its settings, and its last line then comes where picocom shows
it, written through the shell's own output settings (CR LF).  Both sides end
with exit status 0.  Typed at a local terminal by mistake, kestrel /rx shows
its start bytes and ends with its time-out message, the terminal as it was.

picocom comes from Debian's packages; the test installs it when missing and
is skipped, saying so, only when it cannot be installed."""

import fcntl
import os
import random
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from outside_programs import Cable  # noqa: E402
from tmux_panes import TMUX, Panes, terminal_program  # noqa: E402

# What a cooked line acts on (Ctrl-C, Ctrl-Z, Ctrl-\, XON, XOFF, CR, LF, DEL,
# ESC, Ctrl-D) between random bytes.
TOUCHY = bytes([0x03, 0x1A, 0x1C, 0x11, 0x13, 0x0D, 0x0A, 0x7F, 0x1B, 0x04, 0xFF, 0x0D, 0x00])
CONTENT = TOUCHY * 400 + bytes(random.Random(32).randrange(256) for _ in range(30000))
# Tells the status the shell printed from the command line it echoed.
STATUS = "printf 'st%s=%d\\n' atus $?"
SAME_SETTINGS = "stty -g | cmp -s - before.stty && printf 'same-%s\\n' settings"


def getty_settings(fd):
    """The line as getty leaves a serial console: canonical input with echo
    and signals, CR to LF in, LF to CR LF out, XON/XOFF."""
    attrs = termios.tcgetattr(fd)
    attrs[0] = termios.ICRNL | termios.IXON
    attrs[1] = termios.OPOST | termios.ONLCR
    attrs[2] = (attrs[2] & ~termios.CSIZE) | termios.CS8 | termios.CREAD
    attrs[3] = termios.ICANON | termios.ECHO | termios.ECHOE | termios.ECHOK | termios.ISIG | termios.IEXTEN
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def kestrel_has_the_line(attrs):
    """What kestrel's raw mode looks like, and bash's line editing does not:
    bash turns echo and canonical input off while it reads a line, but keeps
    signals and output processing."""
    iflag, oflag, cflag, lflag = attrs[0], attrs[1], attrs[2], attrs[3]
    return (lflag & (termios.ISIG | termios.ICANON | termios.ECHO | termios.IEXTEN) == 0
            and oflag & termios.OPOST == 0 and iflag & (termios.IXON | termios.IXOFF | termios.ICRNL) == 0
            and cflag & termios.CSIZE == termios.CS8)


class FromTheFarEndsShell(unittest.TestCase):
    def setUp(self):
        self.picocom = terminal_program(self, "picocom")
        self.dir = tempfile.TemporaryDirectory()
        self.work = self.dir.name
        for side in ("far", "host"):
            os.makedirs(os.path.join(self.work, side))
        self.shell = None

    def tearDown(self):
        self.end_shell()
        self.dir.cleanup()

    def end_shell(self):
        if self.shell and self.shell.poll() is None:
            self.shell.kill()
            self.shell.wait()
        self.shell = None

    def folder(self, side):
        return os.path.join(self.work, side)

    def login_shell(self, line):
        """bash on `line` as its controlling terminal, as a serial console's
        login starts it; kestrel is on its PATH."""
        fd = os.open(line, os.O_RDWR | os.O_NOCTTY)
        getty_settings(fd)
        rc = os.path.join(self.work, "bashrc")
        with open(rc, "w") as f:
            f.write("PS1='far$ '\nbind 'set enable-bracketed-paste off'\n")
        env = dict(os.environ, TERM="xterm-256color",
                   PATH=os.path.dirname(kp.build_path("kestrel")) + os.pathsep + os.environ["PATH"])
        env.pop("KESTREL_COM1", None)

        def on_the_line():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        try:
            self.shell = subprocess.Popen(["bash", "--noprofile", "--rcfile", rc, "-i"], stdin=fd, stdout=fd,
                                          stderr=fd, cwd=self.folder("far"), env=env, preexec_fn=on_the_line)
        finally:
            os.close(fd)

    def start_picocom(self, panes, port):
        kestrel = kp.build_path("kestrel")
        panes.run("host", f"{self.picocom} --baud 115200 --logfile {self.work}/picocom.log"
                          f" --send-cmd 'env KESTREL_COM1=stdio {kestrel} /tx/bbs'"
                          f" --receive-cmd 'env KESTREL_COM1=stdio {kestrel} /rx/bbs' {port}",
                  cwd=self.folder("host"))
        panes.expect("host", "Terminal ready")
        panes.keys("host", "Enter")
        panes.expect("host", "far$ ")

    def wait_until_kestrel_has(self, line):
        """Until the far end's kestrel has set the line raw: the settings it
        has while it runs."""
        fd = os.open(line, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            deadline = time.monotonic() + kp.EVENT_TIMEOUT
            while time.monotonic() < deadline:
                attrs = termios.tcgetattr(fd)
                if kestrel_has_the_line(attrs):
                    return attrs
                time.sleep(0.05)
        finally:
            os.close(fd)
        self.fail(f"the far end's kestrel never set the line raw: {attrs}")

    def type_at_the_far_end(self, panes, command):
        panes.keys("host", "-l", f"stty -g > before.stty; {command}; {STATUS}; {SAME_SETTINGS}")
        panes.keys("host", "Enter")

    def picocom_log(self):
        with open(os.path.join(self.work, "picocom.log"), "rb") as f:
            return f.read()

    def wait_for_log(self, ending, what):
        """Until what picocom read from the line ends with `ending`."""
        deadline = time.monotonic() + kp.EVENT_TIMEOUT
        while not self.picocom_log().endswith(ending):
            self.assertLess(time.monotonic(), deadline, f"{what}; picocom read {self.picocom_log()!r}")
            time.sleep(0.1)

    def assert_far_end_ended_well(self, panes, last_line):
        # Written once the line is the shell's again: LF went out as CR LF.
        self.wait_for_log(b"same-settings\r\nfar$ ", "the far end's shell did not come back")
        log = self.picocom_log()
        self.assertIn(last_line.encode() + b"\r\nstatus=0\r\nsame-settings\r\nfar$ ", log)
        # Nothing of the protocol was left for the shell to read as typed:
        # an empty line gives an empty prompt.
        panes.keys("host", "Enter")
        self.wait_for_log(b"far$ \r\nfar$ ", "the far end's shell read more than an empty line")
        # Nothing drawn: no alternate screen, no form, no progress.
        self.assertNotIn(b"\x1b[?1049h", log)
        self.assertNotIn(b"X: COM1", log)

    def transfer(self, command, picocom_key, name, outcome):
        """Types command at the far end's shell; once kestrel has the line
        (and, receiving, has asked with its start byte), starts picocom's
        side with C-a and picocom_key, answering its prompt with name; both
        ends must end with 0."""
        if os.path.exists(os.path.join(self.work, "picocom.log")):
            os.remove(os.path.join(self.work, "picocom.log"))
        try:
            with Cable(self.work) as cable, Panes() as panes:
                self.login_shell(cable.a)
                self.start_picocom(panes, cable.b)
                self.type_at_the_far_end(panes, command)
                self.wait_until_kestrel_has(cable.a)
                if "/rx" in command:
                    self.wait_for_log(b"S", "no start byte from the far end")

                panes.keys("host", "C-a", picocom_key)
                panes.expect("host", "*** file:")
                if name:
                    panes.keys("host", "-l", name)
                panes.keys("host", "Enter")  # no name: the announced one
                panes.expect("host", "*** exit status: 0 ***", timeout=kp.EVENT_TIMEOUT)
                last_line = f"kestrel: {outcome} DATA.BIN, {len(CONTENT)} bytes (exit status 0)"
                self.assert_far_end_ended_well(panes, last_line)
        finally:
            self.end_shell()

    def test_both_ways(self):
        cases = (
            # at the far end's prompt, picocom's key, the name typed there, from, to, the far end's word
            ("KESTREL_COM1=stdio kestrel /tx DATA.BIN", "C-r", "", "far", "host", "sent"),
            ("KESTREL_COM1=$(tty) kestrel /rx", "C-s", "DATA.BIN", "host", "far", "received"),
        )
        for command, key, name, source, target, outcome in cases:
            with self.subTest(command=command):
                for side in ("far", "host"):
                    for left in os.listdir(self.folder(side)):
                        os.remove(os.path.join(self.folder(side), left))
                with open(os.path.join(self.folder(source), "DATA.BIN"), "wb") as f:
                    f.write(CONTENT)
                self.transfer(command, key, name, outcome)
                with open(os.path.join(self.folder(target), "DATA.BIN"), "rb") as f:
                    self.assertEqual(f.read(), CONTENT)
                self.assertEqual(sorted(os.listdir(self.folder("far"))), ["DATA.BIN", "before.stty"])


class TypedAtALocalTerminal(unittest.TestCase):
    def test_rx_shows_its_start_bytes_then_ends_with_its_time_out(self):
        if not os.path.exists(TMUX):
            self.skipTest("tmux is not installed")
        with tempfile.TemporaryDirectory() as folder, Panes() as panes:
            # A shell with job control starts the run, as a user's does.
            panes.run("local", f"set -m; stty -g > before.stty; KESTREL_COM1=stdio {kp.build_path('kestrel')} /rx;"
                               f" {STATUS}; {SAME_SETTINGS}", cwd=folder)
            panes.expect("local", "SS", timeout=kp.EVENT_TIMEOUT)
            panes.expect("local", "kestrel: Error on initialize block: no answer from the sender (exit status 1)",
                         timeout=90)
            panes.expect("local", "status=1")
            panes.expect("local", "same-settings")
            self.assertNotIn("K E S T R E L", panes.screen("local"))


if __name__ == "__main__":
    unittest.main()
