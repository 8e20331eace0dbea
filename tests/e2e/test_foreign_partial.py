"""A ".BAD" that belongs to another file is kept and not continued.
DATA.ZIP and DATA.TXT share the partial name DATA.BAD:
- a DATA.BAD longer than the DATA.TXT announced cannot be its start;
- a DATA.BAD left by an interrupted DATA.ZIP was recorded with that
  announcement, so it is not DATA.TXT's either, though it is shorter.
Either way DATA.TXT arrives identical, sent from its first byte, and the
old partial is still there with its bytes, under a free name.  The two
cases run at once."""

import os
import random
import sys
import unittest
from multiprocessing.pool import ThreadPool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

TEXT = rig.text_sample(80_000, seed=3)
ZIP = random.Random(17).randbytes(200_000)
LONGER = random.Random(18).randbytes(90_000)
results = {}


def longer_partial(root):
    rx = os.path.join(root, "rx")
    os.makedirs(rx)
    with open(os.path.join(rx, "DATA.BAD"), "wb") as f:
        f.write(LONGER)
    return LONGER


def partial_of_another_file(root):
    with rig.Cable(cut_after_bytes=60_000) as cable:
        cut = rig.run_pair(cable, "DATA.ZIP", ZIP, root=os.path.join(root, "zip"), timeout=60)
    partial = cut.received("DATA.BAD")
    assert partial and partial == ZIP[:len(partial)] and len(partial) < len(TEXT), cut.describe()
    os.rename(os.path.join(root, "zip", "rx"), os.path.join(root, "rx"))
    return partial


CASES = {"longer": longer_partial, "another_file": partial_of_another_file}


def run_case(key):
    with rig.scratch() as root:
        old = CASES[key](root)
        with rig.Cable() as cable:
            results[key] = (old, rig.run_pair(cable, "DATA.TXT", TEXT, root=root, timeout=60))


def setUpModule():
    with ThreadPool(len(CASES)) as pool:
        pool.map(run_case, CASES)


class ForeignPartial(unittest.TestCase):
    def check_case(self, key):
        old, r = results[key]
        self.assertEqual((r.tx_rc, r.rx_rc), (0, 0), r.describe())
        self.assertEqual(rig.sha256(r.received("DATA.TXT")), rig.sha256(TEXT), r.describe())
        kept = [name for name, data in r.rx_dir.items() if data == old]
        self.assertEqual(len(kept), 1, "the old partial is kept whole: " + r.describe())
        self.assertEqual(set(r.rx_dir), {"DATA.TXT", kept[0]}, r.describe())
        self.assertGreaterEqual(r.cable_stats["a_to_b_bytes"], len(TEXT), "sent from its first byte")

    def test_a_longer_partial_is_kept_aside(self):
        self.check_case("longer")

    def test_the_partial_of_another_announcement_is_kept_aside(self):
        self.check_case("another_file")


if __name__ == "__main__":
    unittest.main()
