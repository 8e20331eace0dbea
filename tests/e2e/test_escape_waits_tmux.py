"""ESC while a side waits, in tmux: the form says "ESC to local return", and
ESC ends a wait at once, with the Ctrl-X burst to tell the other side: a
sender waiting for its receiver's "S" on a silent line, a sender whose b_end
gets no answer, and a receiver whose sender went quiet in the middle of the
file.  The test is the peer, on the master of kestrel's pty."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from hostile_rig import DATA, H, good_stream, init_frame  # noqa: E402
from tmux_panes import TMUX, Panes  # noqa: E402

CONTENT = bytes(range(256)) * 8


@unittest.skipUnless(os.path.exists(TMUX), "no tmux")
class EscapeWhileWaiting(kp.ProgramsCase):
    def setUp(self):
        super().setUp()
        self.master, self.slave, self.path = kp.open_pty()
        os.set_blocking(self.master, False)
        self.addCleanup(os.close, self.master)
        self.addCleanup(os.close, self.slave)
        self.parser = kp.FrameParser()
        self.events = []
        with open(os.path.join(self.folder("tx"), "DATA.BIN"), "wb") as f:
            f.write(CONTENT)

    def read_until(self, done, what, timeout=kp.EVENT_TIMEOUT):
        found = kp.read_until(self.master, self.parser, lambda events: any(done(e) for e in events), timeout)
        self.events += found
        self.assertTrue(any(done(e) for e in found), f"no {what}")
        return next(e for e in found if done(e))

    def write(self, data):
        os.set_blocking(self.master, True)
        kp.write_all(self.master, data)
        os.set_blocking(self.master, False)

    def start(self, panes, args, side):
        panes.run(side, f"{kp.build_path('kestrel')} {args}", cwd=self.folder(side), env={"KESTREL_COM1": self.path})

    def ends_with(self, panes, side, line):
        """ESC pressed: the run ends with the line, and the burst reached the line."""
        panes.keys(side, "Escape")
        self.assertEqual(panes.exit_status(side, kp.EVENT_TIMEOUT), 1, panes.screen(side))
        rows = [row for row in panes.screen(side, joined=True).splitlines() if row.startswith("kestrel: ")]
        self.assertEqual(rows[-1:], [line])
        self.read_until(lambda e: e.kind == "ctrl_x", "Ctrl-X burst")

    def announced(self):
        """'S' every second, as a receiver does, until the sender's b_init."""
        deadline = time.monotonic() + kp.EVENT_TIMEOUT
        while time.monotonic() < deadline:
            self.write(bytes([kp.START_BYTE]))
            found = kp.read_until(self.master, self.parser, lambda events: events, 1)
            self.events += found
            for e in found:
                if e.kind == "frame" and e.type == kp.B_INIT:
                    return e.fields
        self.fail("no b_init")

    def test_a_sender_waiting_for_the_start_byte_on_a_silent_line(self):
        with Panes() as panes:
            self.start(panes, "/tx/bbs DATA.BIN", "tx")
            panes.expect("tx", "ESC to local return")
            self.ends_with(panes, "tx",
                           "kestrel: Escape: wait 10 secs receiver timeout: cancelled with ESC (exit status 1)")

    def test_a_sender_whose_end_gets_no_answer(self):
        with Panes() as panes:
            self.start(panes, "/tx/bbs DATA.BIN", "tx")
            init = self.announced()
            self.write(kp.b_ack(0))
            self.parser.header = init["new_header"]
            self.parser.can_bursts = False
            self.read_until(lambda e: e.kind == "frame" and e.type == kp.B_END, "b_end")
            self.parser.can_bursts = True
            self.ends_with(panes, "tx",
                           "kestrel: Escape: wait 10 secs receiver timeout: cancelled with ESC (exit status 1)")

    def test_a_receiver_whose_sender_went_quiet(self):
        with Panes() as panes:
            self.start(panes, "/rx/bbs", "rx")
            self.read_until(lambda e: e.kind == "data" and kp.START_BYTE in e.raw, "'S'")
            self.write(init_frame("QUIET.BIN"))
            self.read_until(lambda e: e.kind == "frame" and e.type == kp.B_ACK, "b_ack")
            self.parser.header = H
            self.write(good_stream(DATA[:1024], end=False))  # one block, then nothing
            panes.expect("rx", "Rx: b_data")
            self.ends_with(panes, "rx",
                           "kestrel: 5 quick CTRL-X to abort tx ** possible recovery **: cancelled with ESC; the "
                           "1024 bytes received are kept in QUIET.BAD for the next receive to continue "
                           "(exit status 1)")


if __name__ == "__main__":
    unittest.main()
