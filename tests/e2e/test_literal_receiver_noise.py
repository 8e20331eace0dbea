"""kestrel sends 256 KiB over a cable that flips bits (1e-5 per bit, both
ways, 115200 bps) to a receiver that keeps to the original protocol to the
letter: it answers every frame still in flight after its b_nak with another
b_nak for the same offset and drops its input before the check of each,
so a b_return sent while those repeats are on their way is lost or, once
it has taken one, a second is a bad frame to it.  Two seeds, side by side;
each must complete with the file identical."""

import multiprocessing
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402
from literal_peer import Line, LiteralReceiver  # noqa: E402

CONTENT = random.Random(12).randbytes(256 * 1024)
NAME = "NOISY.BIN"
SEEDS = (5, 6)


def run_seed(seed):
    with rig.scratch() as root, rig.Cable(bps=115200, ber=1e-5, seed=seed) as cable:
        tx, _ = rig.make_sides(root, NAME, CONTENT, cable)
        line = Line(cable.b)
        result, tx_rc = rig.run_against(tx, line, lambda: LiteralReceiver(line).run(), timeout=120)
        return {"seed": seed, "message": result.message, "tx_rc": tx_rc,
                "same": rig.sha256(result.data) == rig.sha256(CONTENT), "sent": result.sent}


class ResendsToALiteralReceiverOnANoisyLine(unittest.TestCase):
    def test_every_seed_completes(self):
        with multiprocessing.Pool(len(SEEDS)) as pool:
            runs = pool.map(run_seed, SEEDS)
        for run in runs:
            with self.subTest(seed=run["seed"]):
                self.assertIsNone(run["message"], run)
                self.assertEqual(run["tx_rc"], 0, run)
                self.assertTrue(run["same"], run)
                # The cable did damage the stream: the resends were exercised.
                self.assertIn("b_nak", run["sent"], run)


if __name__ == "__main__":
    unittest.main()
