"""CAN bursts from a sender at every point of a receive: before and inside
the b_init, in the data stream (where a CAN is data), inside a frame, and
while the receiver waits for b_return.  Each ends the receive within its
own deadlines with a message, keeping at most a partial file."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from hostile_rig import DATA, H, RESEND_GIVES_UP, ReceiverUnderTest, init_frame  # noqa: E402


class SenderBursts(ReceiverUnderTest):
    def test_can_bursts_at_every_point(self):
        cases = (
            # (where, what the sender does after the first "S", part of the message, bound in seconds)
            ("before the b_init", lambda run: run.send(kp.CTRL_X), "Ctrl-X abort", 5),
            ("inside the b_init", lambda run: run.send(init_frame("C.BIN")[:10] + kp.CTRL_X), "", 40),
            # In the data stream a CAN is data: the receiver times out.
            ("in the data", lambda run: self.ack_then(run, DATA[:500] + kp.CTRL_X * 3), "Time out", 25),
            ("inside a frame", lambda run: self.ack_then(run, bytes([H]) + kp.CTRL_X), "", RESEND_GIVES_UP + 5),
            ("while waiting for b_return",
             lambda run: self.ack_then(run, DATA[:100] + kp.b_data(100, 0, H), then=kp.CTRL_X * 2), "",
             RESEND_GIVES_UP + 5),
        )
        for where, act, message, bound in cases:
            with self.subTest(where=where):
                run = self.receiver()
                act(run)
                began = time.monotonic()
                rc, errors = run.finish(bound + 10)
                self.assertEqual(rc, 1, errors)
                self.assertLess(run.ended - began, bound, errors)
                self.assertIn(message, errors)
                self.assertTrue(all(name.endswith(".BAD") for name in run.files()), run.files())


if __name__ == "__main__":
    unittest.main()
