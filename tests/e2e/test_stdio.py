"""COM1 wired to standard input and output (KESTREL_COM1=stdio), as BBS
software runs an external protocol: the caller's line on the door's standard
input and output, here a pty or a socket held by the test, which is the
sending peer.  What comes over the line is protocol and nothing else, also
when standard error and the controlling terminal are that same pty; a
terminal line is raw while kestrel has it and as it was afterwards."""

import fcntl
import os
import random
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
import scripted_sender  # noqa: E402

CONTENT = bytes(random.Random(13).randrange(256) for _ in range(12000))


def only_protocol(events):
    """The events that are not frames or start bytes: what else came over the line."""
    return [e for e in events
            if not (e.kind == "frame" or (e.kind == "data" and set(e.raw) <= {kp.START_BYTE}))]


class OnStandardInputAndOutput(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.dir.cleanup()

    def start(self, stdin, stdout, stderr, preexec_fn=None):
        env = dict(os.environ, KESTREL_COM1="stdio")
        self.proc = subprocess.Popen([kp.build_path("kestrel"), "/rx/bbs"], cwd=self.dir.name, env=env,
                                     stdin=stdin, stdout=stdout, stderr=stderr, preexec_fn=preexec_fn)
        return self.proc

    def received(self):
        with open(os.path.join(self.dir.name, "DATA.BIN"), "rb") as f:
            return f.read()

    def run_door(self):
        """kestrel with standard input, output and error, and its controlling
        terminal, all on the caller's line, as BBS software often runs its
        doors; the test is the sender.  Gives every event that came over the
        line during the transfer and after it."""
        master, slave, _ = kp.open_pty()

        def become_door():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        try:
            self.start(slave, slave, slave, preexec_fn=become_door)
            result = scripted_sender.send_file(master, "DATA.BIN", CONTENT)
            self.assertEqual(self.proc.wait(timeout=30), 0)
            after = kp.parse(kp.read_for(master, 0.5), header=0x7E)
        finally:
            os.close(master)
            os.close(slave)
        self.assertEqual(self.received(), CONTENT)
        return result.events + after

    def test_a_door_on_the_callers_pty_draws_nothing_on_it(self):
        others = only_protocol(self.run_door())
        self.assertFalse([e for e in others if b"\x1b" in e.raw], "no form, no escape sequences")

    # Nor the outcome line: standard error is the caller's line too.
    def test_a_door_on_the_callers_pty_puts_nothing_but_protocol_on_it(self):
        self.assertEqual(only_protocol(self.run_door()), [])

    def test_a_terminal_line_is_raw_during_the_run_and_as_it_was_after(self):
        master, slave, _ = kp.open_pty()
        cooked = termios.tcgetattr(slave)
        cooked[3] |= termios.ICANON | termios.ECHO | termios.ISIG  # as a login line has it
        termios.tcsetattr(slave, termios.TCSANOW, cooked)
        cooked = termios.tcgetattr(slave)
        seen_during = []

        def look_once_started():
            # After the first start byte kestrel has the line in hand.
            kp.read_until(master, kp.FrameParser(), lambda events: events, 10)
            seen_during.append(termios.tcgetattr(slave))

        try:
            with open(os.devnull, "wb") as devnull:
                self.start(slave, slave, devnull)
            looker = threading.Thread(target=look_once_started)
            looker.start()
            looker.join(15)
            # Answer the next start byte as the sending peer.
            scripted_sender.send_file(master, "DATA.BIN", CONTENT)
            self.assertEqual(self.proc.wait(timeout=30), 0)
            after = termios.tcgetattr(slave)
        finally:
            os.close(master)
            os.close(slave)
        self.assertEqual(len(seen_during), 1)
        lflag = seen_during[0][3]
        self.assertEqual(lflag & (termios.ICANON | termios.ECHO | termios.ISIG), 0, "raw while in use")
        self.assertEqual(after, cooked, "the line's settings are put back")
        self.assertEqual(self.received(), CONTENT)

    def test_a_socket_on_standard_input_and_output_with_no_terminal_at_all(self):
        ours, theirs = socket.socketpair()
        log = os.path.join(self.dir.name, "door.log")
        with open(log, "wb") as stderr:
            # start_new_session: no controlling terminal, as under a daemon.
            self.proc = subprocess.Popen([kp.build_path("kestrel"), "/rx/bbs"], cwd=self.dir.name,
                                         env=dict(os.environ, KESTREL_COM1="stdio"), stdin=theirs,
                                         stdout=theirs, stderr=stderr, start_new_session=True)
        theirs.close()
        result = scripted_sender.send_file(ours.fileno(), "DATA.BIN", CONTENT)
        self.assertEqual(self.proc.wait(timeout=30), 0)
        ours.close()
        self.assertEqual(only_protocol(result.events), [])
        self.assertEqual(self.received(), CONTENT)
        with open(log) as f:
            self.assertRegex(f.read(), r"^kestrel: .* \(exit status 0\)\n$")


if __name__ == "__main__":
    unittest.main()
