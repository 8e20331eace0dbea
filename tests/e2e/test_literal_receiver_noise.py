"""kestrel sends 256 KiB over a cable that flips bits (1e-5 per bit, both
ways, at 115200 and at 57600 bps) to a receiver that keeps to the original
protocol to the letter, on every kind of cable (cable_cases): it answers
every frame still in flight after its b_nak with another b_nak for the same
offset and drops its input before the check of each, so a b_return sent
while those repeats are on their way is lost or, once it has taken one, a
second is a bad frame to it.  Each must complete with the file identical
(bench/run runs six seeds of each)."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cable_cases import Case, against_literal_receiver, assert_whole, on_every_cable  # noqa: E402

CONTENT = random.Random(12).randbytes(256 * 1024)

# (name, (bps, seed))
CASES = [
    Case("ber_1e5_at_115200_seed_5", (115200, 5)),
    Case("ber_1e5_at_115200_seed_6", (115200, 6)),
    Case("ber_1e5_at_57600_seed_5", (57600, 5)),
]


def run_case(case, kind):
    bps, seed = case.params
    return against_literal_receiver(kind, bps, "NOISY.BIN", CONTENT, ber=1e-5, seed=seed,
                                    timeout=len(CONTENT) * 10 / bps * 3 + 60)


def check_case(test, case, kind, outcome):
    report = assert_whole(test, outcome)
    # The cable did damage the stream: the resends were exercised.
    test.assertIn("b_nak", outcome["sent"], report)


class ResendsToALiteralReceiverOnANoisyLine(unittest.TestCase):
    pass


on_every_cable(ResendsToALiteralReceiverOnANoisyLine, CASES, run_case, check_case)

if __name__ == "__main__":
    unittest.main()
