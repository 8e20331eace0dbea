"""A noisy line at 115200 bps: bits flipped (1e-5 per bit) or bytes lost
(1e-4 per byte) in both directions, and the file still arrives identical,
through resends.  The two run at once, each over its own cable."""

import os
import random
import sys
import unittest
from multiprocessing.pool import ThreadPool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

CONTENT = random.Random(4).randbytes(100_000)
NAME = "NOISY.BIN"
FAULTS = {"bit_errors": {"ber": 1e-5, "seed": 11}, "drops": {"drop": 1e-4, "seed": 12}}
results = {}


def run_case(key):
    with rig.Cable(bps=115200, **FAULTS[key]) as cable:
        results[key] = rig.run_pair(cable, NAME, CONTENT)


def setUpModule():
    with ThreadPool(len(FAULTS)) as pool:
        pool.map(run_case, FAULTS)


class NoisyLine(unittest.TestCase):
    def check_case(self, key, damage):
        r = results[key]
        self.assertGreater(r.cable_stats[damage], 0, "the line did damage something")
        self.assertEqual((r.tx_rc, r.rx_rc), (0, 0), r.describe())
        self.assertEqual(r.rx_files(), [NAME], r.describe())
        self.assertEqual(rig.sha256(r.received()), rig.sha256(CONTENT))

    def test_bit_errors(self):
        self.check_case("bit_errors", "a_to_b_bits_flipped")

    def test_dropped_bytes(self):
        self.check_case("drops", "a_to_b_dropped")


if __name__ == "__main__":
    unittest.main()
