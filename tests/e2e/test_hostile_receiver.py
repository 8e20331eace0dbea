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
from hostile_rig import TICK, Run  # noqa: E402


class HostileReceiver(unittest.TestCase):
    """The sender against a receiver that answers what it likes."""

    CONTENT = bytes(random.Random(8).choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(20_000))

    def setUp(self):
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.close()

    def sender(self):
        self.run_ = Run(["/tx/bbs", "SEND.BIN"], {"SEND.BIN": self.CONTENT})
        self.runs.append(self.run_)
        return self.run_

    def announced(self):
        """'S' (every 3 s, after the sender's second of silence) until the b_init."""
        run = self.run_
        deadline = time.monotonic() + kp.EVENT_TIMEOUT
        next_start = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            if time.monotonic() >= next_start:
                run.send(bytes([kp.START_BYTE]))
                next_start += 3
            for e in run.read(0.05):
                if e.kind == "frame" and e.type == kp.B_INIT:
                    return e.fields
        self.fail("no b_init")

    def in_data_phase(self, ack_offset=0):
        init = self.announced()
        self.run_.send(kp.b_ack(ack_offset))
        self.run_.parser.header = init["new_header"]
        self.run_.parser.can_bursts = False
        return init["new_header"]

    def data_seen(self, nbytes, timeout=20):
        got = self.run_.until(lambda e: sum(len(x.raw) for x in self.run_.events if x.kind == "data") >= nbytes,
                              timeout)
        self.assertIsNotNone(got, "the data stream did not flow")

    def test_a_resend_from_beyond_the_end_is_refused(self):
        self.sender()
        header = self.in_data_phase()
        self.data_seen(2000)
        self.run_.send(kp.b_nak(0xFFFFFFFF, header))
        rc, errors = self.run_.finish(10)
        self.assertEqual(rc, 1, errors)
        self.assertIn("beyond the end", errors)

    def test_an_ack_beyond_the_end_sends_no_data_and_no_answer_fails(self):
        self.sender()
        self.in_data_phase(0xFFFFFFFF)
        rc, errors = self.run_.finish(6 * 54 * TICK + 5)
        self.assertEqual(rc, 1, errors)
        self.assertEqual(sum(len(e.raw) for e in self.run_.events if e.kind == "data"), 0, "no data sent")
        self.assertEqual(sum(1 for e in self.run_.events if e.kind == "frame" and e.type == kp.B_END), 6)

    def test_can_bursts_at_every_point(self):
        for when, expected in (("waiting for S", "no 'S' of start"), ("announcing", "End with Ctrl-X"),
                               ("sending", "End with Ctrl-X"), ("paused", "Block ? after xoff"),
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
                        self.assertIsNotNone(run.frame(kp.B_END, timeout=40))
                    else:
                        self.data_seen(2000)
                    if when == "paused":
                        run.send(kp.b_xoff(2000, header))
                        time.sleep(0.5)
                if when != "waiting for S":
                    run.send(kp.CTRL_X)
                began = time.monotonic()
                rc, errors = run.finish(10)
                self.assertEqual(rc, 1, errors)
                self.assertLess(run.ended - began, 5)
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
        self.assertIsNotNone(run.frame(kp.B_END, timeout=60), "the sender reached the end")
        run.send(kp.b_ack(len(self.CONTENT), header))
        rc, errors = run.finish(10)
        self.assertEqual(rc, 0, errors)


if __name__ == "__main__":
    unittest.main()
