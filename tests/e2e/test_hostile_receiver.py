"""A receiver that cannot be trusted, against the real sender: offsets past
the end, CAN bursts at every point, garbage and frames of the sender's own
kinds between good answers.  The send gets what the protocol says or a
clear message and ends within its own deadlines."""

import os
import random
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from hostile_rig import SenderUnderTest  # noqa: E402


class HostileReceiver(SenderUnderTest):
    """The sender against a receiver that answers what it likes."""

    def test_a_resend_from_beyond_the_end_is_refused(self):
        self.sender()
        header = self.in_data_phase()
        self.data_seen(2000)
        self.run_.send(kp.b_nak(0xFFFFFFFF, header))
        rc, errors = self.run_.finish(kp.EVENT_TIMEOUT)
        self.assertEqual(rc, 1, errors)
        self.assertIn("beyond the end", errors)

    def test_an_ack_beyond_the_end_fails_at_once_having_sent_nothing(self):
        for offset in (len(self.CONTENT) + 1, 0xFFFFFFFF):
            with self.subTest(offset=offset):
                self.sender()
                self.in_data_phase(offset)
                rc, errors = self.run_.finish(kp.EVENT_TIMEOUT)
                self.assertEqual(rc, 1, errors)
                self.assertIn(f"receiver asked to start at {offset} of {len(self.CONTENT)} bytes", errors)
                self.assertEqual([e for e in self.run_.events if e.kind != "frame" or e.type != kp.B_INIT], [],
                                 "nothing sent after the announcement")

    def test_can_bursts_at_every_point(self):
        for when, expected in (("waiting for S", "no 'S' of start"), ("announcing", "End with Ctrl-X"),
                               ("sending", "End with Ctrl-X"), ("paused", "End with Ctrl-X"),
                               ("ending", "End with Ctrl-X")):
            with self.subTest(when=when):
                run = self.sender()
                if when == "waiting for S":
                    # Six CANs are six foreign bytes once the sender's second of
                    # silence is over; a burst that still falls into that second
                    # (or into its start-up) is dropped and restarts it: a burst
                    # every 2.5 s until the sender gives up.
                    deadline = time.monotonic() + kp.EVENT_TIMEOUT
                    while run.proc.poll() is None and time.monotonic() < deadline:
                        run.send(kp.CTRL_X)
                        look = time.monotonic() + 2.5
                        while run.proc.poll() is None and time.monotonic() < look:
                            run.read(0.05)
                elif when == "announcing":
                    self.announced()
                else:
                    header = self.in_data_phase()
                    if when == "ending":
                        self.assertIsNotNone(run.frame(kp.B_END))
                    else:
                        self.data_seen(2000)
                    if when == "paused":
                        # The burst right behind it: the sender takes the
                        # b_xoff first, as they stand in its ring.
                        run.send(kp.b_xoff(2000, header))
                if when != "waiting for S":
                    run.send(kp.CTRL_X)
                began = time.monotonic()
                rc, errors = run.finish(kp.EVENT_TIMEOUT)
                self.assertEqual(rc, 1, errors)
                # At the burst, not after a time-out (the shortest here, six
                # answers of 54 ticks or a 270-tick pause, is over 14 s).
                self.assertLess(run.ended - began, 10)
                self.assertIn(expected, errors)

    def test_garbage_between_good_answers_is_passed_over(self):
        run = self.sender()
        header = self.in_data_phase()
        rng = random.Random(6)
        for _ in range(50):  # bytes, half-frames and frames of the sender's own kinds
            junk = bytes(rng.randrange(256) for _ in range(rng.randrange(30)))
            run.send(junk.replace(bytes([kp.CAN]), b"") + bytes([header, rng.choice([1, 2, 3, 4, 5, 6, 7])]))
            run.read(0.01)
        run.send(kp.b_ack(0, header) * 5)
        self.assertIsNotNone(run.frame(kp.B_END), "the sender reached the end")
        run.send(kp.b_ack(len(self.CONTENT), header))
        rc, errors = run.finish(kp.EVENT_TIMEOUT)
        self.assertEqual(rc, 0, errors)


if __name__ == "__main__":
    unittest.main()
