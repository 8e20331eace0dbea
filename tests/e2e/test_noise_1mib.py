"""A 1 MiB file over a line with a bit error rate of 1e-5 at 115200 bps
(about 85 damaged bytes toward the receiver) completes identical: the
limit of 50 b_nak counts from the last block accepted, so a long file on a
workable line is not failed for the sum of its resends.  Paced, since how
much is in flight at each resend is part of what is tested."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

CONTENT = random.Random(14).randbytes(1 << 20)
NAME = "NOISE1M.BIN"


class LongFileOnANoisyLine(unittest.TestCase):
    def test_one_mebibyte_at_1e_5(self):
        with rig.Cable(bps=115200, ber=1e-5, seed=21) as cable:
            r = rig.run_pair(cable, NAME, CONTENT, timeout=280, log_ports=False)
        self.assertGreater(r.cable_stats["a_to_b_bits_flipped"], 50, r.describe())
        self.assertEqual((r.tx_rc, r.rx_rc), (0, 0), r.describe())
        self.assertEqual(r.rx_files(), [NAME], r.describe())
        self.assertEqual(rig.sha256(r.received()), rig.sha256(CONTENT))
        data = r.cable_stats["a_to_b_last_byte_s"] - r.cable_stats["a_to_b_first_byte_s"]
        print(f"{r.cable_stats['a_to_b_bits_flipped']} bits flipped, data phase {data:.1f} s, "
              f"efficiency {len(CONTENT) / data / 11520:.1%}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
