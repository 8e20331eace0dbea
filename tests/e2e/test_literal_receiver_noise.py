"""kestrel's sender against a receiver that keeps to the original protocol
to the letter (literal_peer.LiteralReceiver), 256 KiB over a cable that
flips bits (1e-5 per bit, both ways) at 115200 bps, for six seeds, three
at a time.
Such a receiver answers the frames still in flight after its b_nak with
more b_nak for the same offset; the sender takes those as answered by the
b_return it has just sent, and every file arrives identical."""

import os
import random
import sys
import unittest
from collections import Counter
import multiprocessing

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402
from literal_peer import Line, LiteralReceiver  # noqa: E402

CONTENT = random.Random(12).randbytes(256 * 1024)
NAME = "NOISY.BIN"
SEEDS = tuple(int(s) for s in os.environ.get("SEEDS", "1 2 3 4 5 6").split())
results = {}


def run_seed(seed):
    with rig.scratch() as root, rig.Cable(bps=115200, ber=1e-5, seed=seed) as cable:
        tx, _ = rig.make_sides(root, NAME, CONTENT, cable)
        line = Line(cable.b)
        result, tx_rc = rig.run_against(tx, line, lambda: LiteralReceiver(line).run(), timeout=120)
        return seed, (result, tx_rc, tx.stderr_text(), cable.stop())


def setUpModule():
    # A process for each literal receiver: it takes every byte in Python, and
    # one that falls behind its line is no longer the receiver it stands for.
    with multiprocessing.Pool(3) as pool:
        results.update(pool.map(run_seed, SEEDS))


class SenderAgainstLiteralReceiverOnANoisyLine(unittest.TestCase):
    def test_every_seed_completes(self):
        for seed in SEEDS:
            with self.subTest(seed=seed):
                result, tx_rc, errors, stats = results[seed]
                report = (f"seed {seed}: message {result.message!r}, literal receiver sent "
                          f"{dict(Counter(result.sent))}, sender exit {tx_rc} {errors!r}")
                print(report, file=sys.stderr)
                self.assertGreater(stats["a_to_b_bits_flipped"] + stats["b_to_a_bits_flipped"], 0)
                self.assertIsNone(result.message, report)
                self.assertEqual(tx_rc, 0, report)
                self.assertEqual(rig.sha256(result.data), rig.sha256(CONTENT), report)


if __name__ == "__main__":
    unittest.main()
