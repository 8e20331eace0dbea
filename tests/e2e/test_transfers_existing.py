"""A file that is already there: refused with "File exists" and left as it
was, or replaced with "/off".  Both pairs run at once, each over its own
cable."""

import os
import random
import sys
import unittest
from multiprocessing.pool import ThreadPool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

NAME = "REPORT.TXT"
NEW = rig.text_sample(30_000, seed=1)
OLD = random.Random(2).randbytes(7_000)


def put_old_file(rx_dir):
    with open(os.path.join(rx_dir, NAME), "wb") as f:
        f.write(OLD)


RX_ARGS = {"refused": ("/rx/bbs",), "replaced": ("/rx/off/bbs",)}
results = {}


def run_case(key):
    with rig.Cable() as cable:
        results[key] = rig.run_pair(cable, NAME, NEW, rx_args=RX_ARGS[key], rx_setup=put_old_file)


def setUpModule():
    with ThreadPool(len(RX_ARGS)) as pool:
        pool.map(run_case, RX_ARGS)


class ExistingFile(unittest.TestCase):
    def test_refused_and_left_untouched(self):
        r = results["refused"]
        # The receiver refuses with the Ctrl-X burst; the sender ends on it.
        self.assertEqual((r.tx_rc, r.rx_rc), (1, 1), r.describe())
        self.assertEqual(r.rx_files(), [NAME], r.describe())
        self.assertEqual(rig.sha256(r.received()), rig.sha256(OLD))

    def test_replaced_with_off(self):
        r = results["replaced"]
        self.assertEqual((r.tx_rc, r.rx_rc), (0, 0), r.describe())
        self.assertEqual(r.rx_files(), [NAME], r.describe())
        self.assertEqual(rig.sha256(r.received()), rig.sha256(NEW))


if __name__ == "__main__":
    unittest.main()
