"""A receiver whose disk is slow, at 115200 bps: every 40 000 bytes its write
takes until the receive ring has passed the b_xoff mark (the LD_PRELOAD
shim slow_disk.c says why it waits on the ring and not for a fixed time).
The receiver pauses the sender with b_xoff, releases it with b_xon once the
ring has drained, and the file arrives identical with both sides content.

The cable's stall option cannot do this: holding the bytes toward the
receiver backs up the sender's queue, and the line then drains it at line
speed, so the receiver never gets bytes faster than it takes them."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

CONTENT = random.Random(5).randbytes(110_000)
NAME = "SLOWDISK.BIN"
B_XOFF_MARK = 15872


class SlowReceiver(unittest.TestCase):
    def test_paused_and_resumed_to_an_identical_file(self):
        with rig.scratch() as root:
            log = os.path.join(root, "stalls.log")
            env = rig.slow_disk_env(rig.build_slow_disk(root), log, every=40_000)
            with rig.Cable(bps=115200) as cable:
                r = rig.run_pair(cable, NAME, CONTENT, root=os.path.join(root, "run"), rx_env=env,
                                 log_ports=True)
                stalls = rig.read_stalls(log)
                sent = rig.frames_of(r.rx.sent_bytes(), rig.chosen_header(CONTENT))
            self.assertEqual((r.tx_rc, r.rx_rc), (0, 0), r.describe() + f" stalls {stalls} frames {sent}")
            self.assertEqual(rig.sha256(r.received()), rig.sha256(CONTENT))
            self.assertEqual(r.rx_files(), [NAME], r.describe())
            self.assertGreaterEqual(len(stalls), 2, stalls)
            for written, reached, ms in stalls:
                self.assertTrue(B_XOFF_MARK < reached < 16384, f"the ring passed the mark and no more: {stalls}")
            self.assertGreaterEqual(sent.count("b_xoff"), len(stalls), sent)
            self.assertGreaterEqual(sent.count("b_xon"), len(stalls), sent)
            print(f"stalls {stalls}; the receiver sent {sent.count('b_xoff')} b_xoff, "
                  f"{sent.count('b_xon')} b_xon, {sent.count('b_nak')} b_nak", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
