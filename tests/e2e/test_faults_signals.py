"""SIGTERM and SIGHUP in the middle of a transfer, on each side.  The
signal handler only records; the transfer fails at its next step, the
receiver keeping what it had verified under ".BAD" for a later resume; the
line's settings and the terminal are put back; exit status 1.  Two signals
at once end the run at once, still putting everything back.

The kestrel under test has COM1 on a fresh pty, whose settings start as a
pty's do (cooked, echoing) and must be the same after the run; a scripted
peer on the master plays the other side, waiting until kestrel has set the
line raw before it speaks."""

import os
import random
import shlex
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402
import kestrel_peer as kp  # noqa: E402
from tmux_panes import TMUX, Panes  # noqa: E402

NAME = "SIG.BIN"
BAD = "SIG.BAD"
BLOCK = 1024
HEADER = 0x9C  # never among the letters sent
CONTENT = bytes(random.Random(5).choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(300 * BLOCK))


class PtyRun:
    """A kestrel on a fresh pty in a scratch directory."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kestrel-signals-")
        self.master, self.slave = os.openpty()
        # The peer never waits on a full line: a kestrel that has stopped
        # reading must not hold it.
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.settings_before = termios.tcgetattr(self.slave)
        self.proc = None

    def start(self, args, env=None):
        self.proc = kp.run_kestrel(args, self.path, env=env, cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def wait_line_open(self, timeout=kp.EVENT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while termios.tcgetattr(self.slave) == self.settings_before:
            if time.monotonic() > deadline:
                raise AssertionError("kestrel did not open its line")
            time.sleep(0.01)

    def settings_now(self):
        return termios.tcgetattr(self.slave)

    def finish(self, timeout):
        """Exit status (None when it did not end in time and was killed) and stderr."""
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            rc = None
        errors = self.proc.stderr.read().decode("utf-8", "replace")
        self.proc.stderr.close()
        return rc, errors

    def files(self):
        return sorted(os.listdir(self.dir))

    def read_file(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)
        subprocess.run(["rm", "-rf", self.dir], check=False)


def partial_holds(run, blocks):
    path = os.path.join(run.dir, BAD)
    return lambda: os.path.exists(path) and os.path.getsize(path) >= blocks * BLOCK


def play_sender(run, ready, on_ready, timeout=30):
    """The sending side: the b_init on 'S', then blocks of BLOCK bytes, each
    closed by b_data, a few a second; on_ready() once ready() holds, then on
    until the receiver has ended, for at most timeout seconds of sending.
    The number of blocks sent."""
    parser = kp.FrameParser()
    events = kp.read_until(run.master, parser, lambda ev: any(e.kind == "data" and kp.START_BYTE in e.raw
                                                               for e in ev), kp.EVENT_TIMEOUT)
    assert events, "no 'S' from the receiver"
    kp.write_all(run.master, kp.b_init(NAME, len(CONTENT), HEADER))
    acks = kp.read_until(run.master, parser, lambda ev: any(e.kind == "frame" and e.type == kp.B_ACK
                                                             for e in ev), kp.EVENT_TIMEOUT)
    assert any(e.kind == "frame" and e.type == kp.B_ACK for e in acks), "no b_ack for the b_init"
    deadline = time.monotonic() + timeout
    crc, sent, after = 0, 0, 0
    while run.proc.poll() is None and time.monotonic() < deadline and (sent + 1) * BLOCK <= len(CONTENT):
        if on_ready is None:
            after += 1
            if after > 3:  # a few blocks more, then only listen
                kp.read_for(run.master, 0.05)
                continue
        block = CONTENT[sent * BLOCK:(sent + 1) * BLOCK]
        crc = kp.crc16(block, crc)
        sent += 1
        try:
            kp.write_all(run.master, block + kp.b_data(sent * BLOCK, crc, HEADER))
        except OSError:
            break
        if on_ready and ready():
            on_ready()
            on_ready = None
        kp.read_for(run.master, 0.05)
    return sent


def play_receiver(run, bytes_before, on_ready, timeout=30):
    """The receiving side: 'S' (again every 3 s) until the b_init, b_ack 0,
    then it reads the data stream; on_ready() once bytes_before bytes came."""
    deadline = time.monotonic() + timeout
    parser = kp.FrameParser()
    next_start = time.monotonic() + 1.5  # after the sender's second of silence
    init = None
    while init is None:
        assert time.monotonic() < deadline, "no b_init from the sender"
        if time.monotonic() >= next_start:
            kp.write_all(run.master, bytes([kp.START_BYTE]))
            next_start += 3
        for e in parser.feed(kp.read_for(run.master, 0.05)):
            if e.kind == "frame" and e.type == kp.B_INIT:
                init = e.fields
    kp.write_all(run.master, kp.b_ack(0))
    received, told = 0, False
    while run.proc.poll() is None and time.monotonic() < deadline:
        received += len(kp.read_for(run.master, 0.05))
        if received >= bytes_before and not told:
            told = True
            on_ready()
    return init


class StopSignals(unittest.TestCase):
    def setUp(self):
        self.run_ = PtyRun()

    def tearDown(self):
        self.run_.close()

    def signal_once_ready(self, signals):
        def send():
            self.signalled = time.monotonic()
            for number in signals:
                self.run_.proc.send_signal(number)
        return send

    def assert_ended_and_put_back(self, rc, errors, within=5):
        self.assertEqual(rc, 1, errors)
        self.assertLess(time.monotonic() - self.signalled, within, "ended at its next step")
        self.assertTrue(errors.strip(), "a message on stderr")
        self.assertEqual(self.run_.settings_now(), self.run_.settings_before, "the line's settings put back")

    def receiver_stopped_by(self, *signals):
        self.run_.start(["/rx/bbs"])
        self.run_.wait_line_open()
        sent = play_sender(self.run_, partial_holds(self.run_, 3), self.signal_once_ready(signals))
        rc, errors = self.run_.finish(15)
        self.assert_ended_and_put_back(rc, errors)
        self.assertEqual(self.run_.files(), [BAD], errors)
        partial = self.run_.read_file(BAD)
        # Whole blocks only, each checked by its b_data.
        self.assertEqual(len(partial) % BLOCK, 0)
        self.assertGreaterEqual(len(partial), 3 * BLOCK)
        self.assertLessEqual(len(partial), sent * BLOCK)
        self.assertEqual(partial, CONTENT[:len(partial)])

    def sender_stopped_by(self, *signals):
        with open(os.path.join(self.run_.dir, NAME), "wb") as f:
            f.write(CONTENT)
        self.run_.start(["/tx/bbs", NAME])
        self.run_.wait_line_open()
        init = play_receiver(self.run_, 20_000, self.signal_once_ready(signals))
        rc, errors = self.run_.finish(15)
        self.assertEqual(init["file_name"], NAME)
        self.assert_ended_and_put_back(rc, errors)

    def test_receiver_sigterm(self):
        self.receiver_stopped_by(signal.SIGTERM)

    def test_receiver_sighup(self):
        self.receiver_stopped_by(signal.SIGHUP)

    def test_sender_sigterm(self):
        self.sender_stopped_by(signal.SIGTERM)

    def test_sender_sighup(self):
        self.sender_stopped_by(signal.SIGHUP)

    def test_two_signals_end_the_run_at_once(self):
        self.receiver_stopped_by(signal.SIGTERM, signal.SIGTERM)

    def test_a_run_stuck_in_a_disk_write_is_ended_ten_seconds_after_the_signal(self):
        # The receiver's first write to the disk takes a minute: the main line
        # never comes back to see the signal, and the watchdog ends the
        # run, putting the line back from its restore record.
        stalls = os.path.join(self.run_.dir, "stalls.log")
        env = rig.slow_disk_env(rig.build_slow_disk(self.run_.dir), stalls, every=1, until=1 << 20)
        env["SLOW_DISK_MAX_MS"] = "60000"
        self.run_.start(["/rx/bbs"], env=env)
        self.run_.wait_line_open()
        sent = []
        play_sender(self.run_, lambda: len(sent) or sent.append(1) or False, None, timeout=3)
        self.signalled = time.monotonic()
        self.run_.proc.send_signal(signal.SIGTERM)
        rc, errors = self.run_.finish(40)
        self.assertEqual(rc, 1, errors)
        self.assertEqual(errors, "kestrel: stopped by a signal (exit status 1)\n")
        self.assertGreater(time.monotonic() - self.signalled, 9, "ten seconds after the signal")
        self.assertEqual(rig.read_stalls(stalls), [], "still in the write when it ended")
        self.assertEqual(self.run_.settings_now(), self.run_.settings_before, "the line's settings put back")


@unittest.skipUnless(os.path.exists(TMUX), "no tmux")
class StopSignalInATerminal(unittest.TestCase):
    def test_the_terminal_is_put_back(self):
        # Not /bbs: after the failure the end alarm waits for a key that never
        # comes; ten seconds after the signal the run ends all the same.
        run = PtyRun()
        try:
            with Panes() as panes:
                pid_path = os.path.join(panes.dir, "pid")
                before, after = os.path.join(panes.dir, "before"), os.path.join(panes.dir, "after")
                program = shlex.quote(kp.build_path("kestrel"))
                panes.run("rx", f"stty -g > {before}; sh -c 'echo $$ > {pid_path}; exec {program} /rx'; "
                                f"status=$?; stty -g > {after}; (exit $status)",
                          cwd=run.dir, env={"KESTREL_COM1": run.path})
                deadline = time.monotonic() + kp.EVENT_TIMEOUT
                while not os.path.exists(pid_path) or not _read_text(pid_path).strip():
                    self.assertLess(time.monotonic(), deadline, "the pane did not start kestrel")
                    time.sleep(0.05)
                pid = int(_read_text(pid_path))
                run.wait_line_open()
                self.assertTrue(panes.wait_for("rx", "On line", kp.EVENT_TIMEOUT), panes.screen("rx"))
                self.assertEqual(panes.tmux("display", "-p", "-t", "rx", "#{alternate_on}").strip(), "1")

                def hang_up():
                    self.signalled = time.monotonic()
                    os.kill(pid, signal.SIGHUP)

                run.proc = _Pid(pid)
                play_sender(run, partial_holds(run, 3), hang_up)
                # Ten seconds after the signal (as the main line saw it), with
                # room for a busy machine.
                self.assertEqual(panes.exit_status("rx", 40), 1, panes.screen("rx"))
                self.assertLess(time.monotonic() - self.signalled, 30)
                with open(before) as b, open(after) as a:
                    self.assertEqual(a.read(), b.read(), "the terminal's settings put back")
                self.assertEqual(panes.tmux("display", "-p", "-t", "rx", "#{alternate_on}").strip(), "0",
                                 "off the alternate screen")
                self.assertEqual(panes.tmux("display", "-p", "-t", "rx", "#{cursor_flag}").strip(), "1",
                                 "the cursor shown")
                self.assertEqual(run.settings_now(), run.settings_before, "the line's settings put back")
                self.assertEqual(run.files(), [BAD])
        finally:
            run.proc = None
            run.close()


def _read_text(path):
    with open(path) as f:
        return f.read()


class _Pid:
    """Enough of a Popen for play_sender, for a process started by a pane."""

    def __init__(self, pid):
        self.pid = pid

    def poll(self):
        try:
            os.kill(self.pid, 0)
            return None
        except ProcessLookupError:
            return 0


if __name__ == "__main__":
    unittest.main()
