"""A receiver that holds the sender without end, against the real sender:
one that stops reading but keeps the line open, one that repeats its b_xoff
every 5 s and never sends b_xon, and one that sends b_xon and at once
b_xoff again, letting nothing through.  Each send ends with its message
within its bound."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from hostile_rig import TICK, SenderUnderTest  # noqa: E402


class HeldSender(SenderUnderTest):
    CONTENT = bytes(range(256)) * 800  # 200 KiB: more than a pty holds unread

    def test_a_receiver_that_stops_reading(self):
        run = self.sender()
        self.in_data_phase()
        self.data_seen(2000)
        stopped = time.monotonic()
        deadline = stopped + 270 * TICK + 20
        while run.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)  # the line stays open, nothing is read
        rc, errors = run.finish(5)
        self.assertEqual(rc, 1, errors)
        self.assertIn("Carrier lost", errors)
        self.assertGreater(run.ended - stopped, 270 * TICK - 1)

    def test_a_pause_without_b_xon(self):
        run = self.sender()
        header = self.in_data_phase()
        self.data_seen(2000)
        first = time.monotonic()
        next_xoff = first
        while run.proc.poll() is None and time.monotonic() < first + 6 * 270 * TICK + 20:
            if time.monotonic() >= next_xoff:
                run.send(kp.b_xoff(2000, header))
                next_xoff += 5
            run.read(0.1)
        rc, errors = run.finish(5)
        self.assertEqual(rc, 1, errors)
        self.assertIn("Xoff time out", errors)
        self.assertGreater(run.ended - first, 6 * 270 * TICK - 1)

    def test_pauses_that_let_nothing_through(self):
        # Every 10 s a b_xon and at once another b_xoff: only the few bytes
        # in flight get out between them.  Pauses count as one stall until
        # data has flowed after a b_xon, so this ends at the pause bound
        # (each b_xon used to start the count again, for ever).
        run = self.sender()
        header = self.in_data_phase()
        self.data_seen(2000)
        run.send(kp.b_xoff(2000, header))
        first = time.monotonic()
        next_round = first + 10
        while run.proc.poll() is None and time.monotonic() < first + 6 * 270 * TICK + 30:
            if time.monotonic() >= next_round:
                run.send(kp.b_xon(header) + kp.b_xoff(2000, header))
                next_round += 10
            run.read(0.1)
        rc, errors = run.finish(5)
        self.assertEqual(rc, 1, errors)
        self.assertIn("Xoff time out", errors)
        self.assertLess(run.ended - first, 6 * 270 * TICK + 15, errors)


if __name__ == "__main__":
    unittest.main()
