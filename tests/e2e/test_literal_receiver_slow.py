"""kestrel's sender against a literal receiver (literal_peer) whose program
takes bytes from its ring slower than the line at 115200 bps brings them
(800 to 4000 bytes a second against 11520), on every kind of cable
(cable_cases): the ring fills on its own, the receiver pauses again and
again, and the file arrives identical.  A block that lost bytes in one
pause must be found bad right after its b_xon, not during the next pause,
when its b_nak could never hear a b_return."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cable_cases import Case, against_literal_receiver, assert_whole, on_every_cable  # noqa: E402


# (name, (bytes a second, file KiB, pauses it must have passed))
CASES = [
    Case("reader_800_bytes_a_second", (800, 48, 1)),
    Case("reader_1500_bytes_a_second", (1500, 128, 3)),
    Case("reader_2500_bytes_a_second", (2500, 64, 1)),
    Case("reader_4000_bytes_a_second", (4000, 64, 1)),
]


def run_case(case, kind):
    rate, kib, _ = case.params
    content = random.Random(rate).randbytes(kib << 10)
    return against_literal_receiver(kind, 115200, "SLOW.BIN", content, reader_rate=rate)


def check_case(test, case, kind, outcome):
    report = assert_whole(test, outcome)
    test.assertGreater(len(outcome["pauses"]), case.params[2], report)


class SlowLiteralReceiver(unittest.TestCase):
    pass


on_every_cable(SlowLiteralReceiver, CASES, run_case, check_case)

if __name__ == "__main__":
    unittest.main()
