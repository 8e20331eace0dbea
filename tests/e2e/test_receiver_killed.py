"""A receiver killed (SIGKILL) in the middle of a transfer leaves only the
partial file under its ".BAD" name, never a file under the name itself that
would look complete; the next pair of runs continues it from its length to
a file identical to the original.  The sender, whose receiver is gone, ends
with exit status 1."""

import os
import random
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

CONTENT = random.Random(16).randbytes(400_000)
NAME = "KILLED.BIN"
BAD = "KILLED.BAD"


def kill_receiver_midway(tx, rx):
    partial = os.path.join(rx.workdir, BAD)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if os.path.exists(partial) and os.path.getsize(partial) >= 100_000:
            break
        time.sleep(0.01)
    rx.kill(signal.SIGKILL)


class ReceiverKilled(unittest.TestCase):
    def test_only_the_partial_is_left_and_the_next_run_completes_it(self):
        with rig.scratch() as root:
            with rig.Cable() as cable:
                killed = rig.run_pair(cable, NAME, CONTENT, root=root, timeout=90, during=kill_receiver_midway)
            self.assertEqual(killed.rx_rc, -signal.SIGKILL, killed.describe())
            self.assertEqual(killed.tx_rc, 1, killed.describe())
            partial = rig.kept_partial(self, killed, BAD, CONTENT)
            self.assertGreaterEqual(len(partial), 100_000)
            self.assertLess(len(partial), len(CONTENT))
            rig.assert_continued(self, root, NAME, CONTENT, partial, timeout=90)


if __name__ == "__main__":
    unittest.main()
