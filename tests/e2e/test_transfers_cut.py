"""The cable pulled in the middle of a transfer: both sides fail, the
receiver keeps what it had as NAME.BAD (a true prefix of the file, and no
file under the name itself), and a second pair of runs over a new cable
continues it from its length to a file identical to the original."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

NAME = "PARTIAL.BIN"
BAD = "PARTIAL.BAD"
CONTENT = random.Random(3).randbytes(300_000)
CUT_AFTER = 150_000


class CutMidTransfer(unittest.TestCase):
    def test_partial_kept_and_completed_by_the_next_run(self):
        with rig.scratch() as root:
            with rig.Cable(cut_after_bytes=CUT_AFTER) as cable:
                cut = rig.run_pair(cable, NAME, CONTENT, root=root, timeout=120)
            self.assertEqual(cut.cable_stats["cut"], "yes", cut.describe())
            self.assertEqual((cut.tx_rc, cut.rx_rc), (1, 1), cut.describe())
            partial = rig.kept_partial(self, cut, BAD, CONTENT)
            self.assertGreater(len(partial), 0)
            self.assertLess(len(partial), CUT_AFTER)
            rig.assert_continued(self, root, NAME, CONTENT, partial, timeout=120)


if __name__ == "__main__":
    unittest.main()
