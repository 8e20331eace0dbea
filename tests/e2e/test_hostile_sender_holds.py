"""A sender that holds the receiver without end, against the real receiver:
every 5 s it sends something that keeps the line busy but never makes the
file grow (an empty b_data, the same b_init again, one data byte that no
b_data closes).  Each receive fails once the file has not grown for 6 x 270
ticks, whatever comes meanwhile.  A slow line, whose one block takes longer
than that, is not held up: its data is new.  The cases run at once."""

import os
import sys
import time
import unittest
from multiprocessing.pool import ThreadPool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from hostile_rig import DATA, H, TICK, ReceiverUnderTest, good_stream, init_frame  # noqa: E402

STILL = 6 * 270 * TICK  # about 89 s
EVERY = 5
CASES = {
    "an empty b_data": lambda: kp.b_data(0, 0, H),
    "the same b_init again": lambda: init_frame("HOLD.BIN", header=H),
    "a data byte and no b_data": lambda: DATA[:1],
}


class HeldReceiver(ReceiverUnderTest):
    def test_a_file_that_does_not_grow_ends_the_receive(self):
        runs = {label: self.receiver() for label in CASES}

        def hold(label):
            run = runs[label]
            run.send(init_frame("HOLD.BIN"))
            if run.frame(kp.B_ACK) is None:
                return None
            run.parser.header = H
            placed = time.monotonic()
            next_at = placed
            while run.proc.poll() is None and time.monotonic() < placed + STILL + 30:
                if time.monotonic() >= next_at:
                    run.send(CASES[label]())
                    next_at += EVERY
                run.read(0.1)
            rc, errors = run.finish(5)
            return rc, errors, run.ended - placed

        slow = self.receiver()

        def trickle():
            # The whole file in one block, 30 bytes a second (about 300 bps).
            slow.send(init_frame("SLOW.BIN"))
            if slow.frame(kp.B_ACK) is None:
                return None
            stream = good_stream(block=len(DATA))
            placed = time.monotonic()
            for at in range(0, len(stream), 30):
                if slow.proc.poll() is not None:
                    break
                slow.send(stream[at:at + 30])
                slow.read(1.0)
            rc, errors = slow.finish(30)
            return rc, errors, time.monotonic() - placed

        with ThreadPool(len(CASES) + 1) as pool:
            slow_outcome = pool.apply_async(trickle)
            outcomes = dict(zip(CASES, pool.map(hold, CASES)))
            slow_outcome = slow_outcome.get()
        with self.subTest("a slow line"):
            self.assertIsNotNone(slow_outcome, "no b_ack")
            rc, errors, took = slow_outcome
            self.assertGreater(took, STILL, "the block came faster than the bound")
            self.assertEqual(rc, 0, errors)
            with open(os.path.join(slow.work, "SLOW.BIN"), "rb") as f:
                self.assertEqual(f.read(), DATA)
        for label, outcome in outcomes.items():
            with self.subTest(label):
                self.assertIsNotNone(outcome, "no b_ack")
                rc, errors, held = outcome
                self.assertEqual(rc, 1, f"still held after {held:.0f} s")
                self.assertIn("Error: the file did not grow for 89 s", errors)
                self.assertGreater(held, STILL - 1, errors)
                self.assertLess(held, STILL + EVERY + 5, errors)
                self.assertEqual(runs[label].files(), [], "no partial: not a byte was written")


if __name__ == "__main__":
    unittest.main()
