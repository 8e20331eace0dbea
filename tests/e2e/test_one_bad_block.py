"""One damaged block draws exactly one b_nak and one b_return.  Two kestrel
processes at 115200 bps over a cable whose seed flips one bit of one byte
of the data stream and nothing else; the frames each side sent are counted
in its port log (KESTREL_PORT_LOG).  The sender still has bytes and frames
in flight when the b_nak comes; the receiver passes over them while it
waits for the b_return instead of answering each with another b_nak."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

CONTENT = random.Random(13).randbytes(40_000)
NAME = "ONEFLIP.BIN"
BER, SEED = 3e-6, 16
M64 = (1 << 64) - 1


def flipped_bytes(seed, direction, rate, count):
    """Which of the first `count` bytes the cable's fault stream flips (the
    cable's SplitMix64 streams, one draw per data bit)."""
    state = (seed ^ ((0xD1B54A32D192ED03 * (2 * direction + 1)) & M64)) & M64

    def draw():
        nonlocal state
        state = (state + 0x9E3779B97F4A7C15) & M64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        return z ^ (z >> 31)

    draw()
    limit = rate * 2.0 ** 53
    return [i for i in range(count) for _ in range(8) if (draw() >> 11) < limit]


class OneBadBlock(unittest.TestCase):
    def test_one_flip_one_nak_one_return(self):
        # The seed flips byte 7915 toward the receiver (inside the data)
        # and nothing else that either side can send in this run.
        self.assertEqual(flipped_bytes(SEED, 0, BER, 70_000), [7915])
        self.assertEqual(flipped_bytes(SEED, 1, BER, 2_000), [])
        with rig.Cable(bps=115200, ber=BER, seed=SEED) as cable:
            r = rig.run_pair(cable, NAME, CONTENT, log_ports=True)
            header = rig.chosen_header(CONTENT)
            by_rx = rig.frames_of(r.rx.sent_bytes(), header)
            by_tx = rig.frames_of(r.tx.sent_bytes(), header)
        frames = {"rx": {n: by_rx.count(n) for n in set(by_rx)},
                  "tx": {n: by_tx.count(n) for n in set(by_tx) if n != "b_header"}}
        self.assertEqual(r.cable_stats["a_to_b_bits_flipped"], 1, r.describe())
        self.assertEqual(r.cable_stats["b_to_a_bits_flipped"], 0, r.describe())
        self.assertEqual((r.tx_rc, r.rx_rc), (0, 0), r.describe())
        self.assertEqual(rig.sha256(r.received()), rig.sha256(CONTENT))
        self.assertEqual(by_rx.count("b_nak"), 1, frames)
        self.assertEqual(by_tx.count("b_return"), 1, frames)
        print(f"frames sent: {frames}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
