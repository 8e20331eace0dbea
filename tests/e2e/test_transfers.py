"""Whole transfers between two kestrel processes over the null-modem cable:
files of every shape arrive byte for byte (SHA-256) and both sides exit 0.

The runs are independent and go in parallel, each over a cable of its own,
at a cable speed that leaves the UART unpaced (size proves the stream here,
not the pace).

A file of one repeated value never has its bytes escaped: the sender picks
the least frequent value as the header byte, so the file's value is never
it.  The repeated values tried are the ones that mean something on the
line: 22 (the header byte of the start), 24 (CAN, the Ctrl-X byte, which in
the data stream is data) and 0x53 ("S", the start byte).  Escaping is shown
by the random files, in which every value occurs and the header byte with
them (about one byte in 256 travels as b_header).
"""

import os
import random
import sys
import unittest
from multiprocessing.pool import ThreadPool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

CASES = {
    "empty": ("EMPTY.DAT", b""),
    "one_byte": ("ONE.DAT", b"\x16"),
    "repeated_22": ("SAME22.DAT", bytes([22]) * 5000),
    "repeated_can": ("SAMECAN.DAT", bytes([24]) * 5000),
    "repeated_s": ("SAMES.DAT", b"S" * 5000),
    "random_1mib": ("RANDOM.BIN", random.Random(1).randbytes(1 << 20)),
    "text": ("README.TXT", rig.text_sample(120_000)),
}

results = {}


def run_case(key):
    name, content = CASES[key]
    with rig.Cable() as cable:
        results[key] = rig.run_pair(cable, name, content)


def setUpModule():
    with ThreadPool(len(CASES)) as pool:
        pool.map(run_case, CASES)


class WholeTransfers(unittest.TestCase):
    def check_case(self, key):
        name, content = CASES[key]
        r = results[key]
        self.assertEqual((r.tx_rc, r.rx_rc), (0, 0), r.describe())
        self.assertEqual(r.rx_files(), [name], "only the file itself is left, no partial")
        self.assertEqual(rig.sha256(r.received()), rig.sha256(content))

    def test_empty_file(self):
        self.check_case("empty")

    def test_one_byte(self):
        self.check_case("one_byte")

    def test_repeated_start_header_value(self):
        self.check_case("repeated_22")

    def test_repeated_can(self):
        self.check_case("repeated_can")

    def test_repeated_start_byte(self):
        self.check_case("repeated_s")

    def test_one_mebibyte_of_random_bytes(self):
        self.check_case("random_1mib")
        # Header bytes escaped: more on the line than the file holds, by
        # about four bytes per escaped byte.
        escaped = CASES["random_1mib"][1].count(bytes([rig.chosen_header(CASES["random_1mib"][1])]))
        self.assertGreater(escaped, 1000)
        self.assertGreaterEqual(results["random_1mib"].cable_stats["a_to_b_bytes"], (1 << 20) + 4 * escaped)

    def test_text_file(self):
        self.check_case("text")


if __name__ == "__main__":
    unittest.main()
