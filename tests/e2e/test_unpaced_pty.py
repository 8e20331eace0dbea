"""A pty's speed is only a label: over a pty pair whose speed nobody set
(the cable unpaced, its ends at the kernel's 38400), "/baud=0" on both sides
runs the line unpaced, the receiver holding input back while it is behind,
and the file arrives whole; without "/baud=" each side paces itself at the
label, and its last line says so and how to run unpaced."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

PACE_NOTE = "; paced at 38400 bps, the label of a pty whose speed nobody set: /baud=0 runs it unpaced"


class UnpacedPty(unittest.TestCase):
    def transfer(self, size, speed):
        """Both sides with speed; each side's last line."""
        content = bytes(random.Random(size).randrange(256) for _ in range(size))
        with rig.Cable(bps=0) as cable:
            result = rig.run_pair(cable, "DATA.BIN", content, tx_args=(f"/tx/bbs{speed}",),
                                  rx_args=(f"/rx/bbs{speed}",))
            self.assertEqual((result.tx_rc, result.rx_rc), (0, 0), result.describe())
            self.assertEqual(result.received(), content)
            return result.tx.stderr_text(), result.rx.stderr_text()

    def test_baud_0_on_both_sides_sends_a_large_file_whole_and_says_nothing_of_pacing(self):
        # 512 KiB: at the label's 38400 bps this would be 140 s of pacing.
        self.assertEqual(self.transfer(512 * 1024, "/baud=0"),
                         ("kestrel: sent DATA.BIN, 524288 bytes (exit status 0)\n",
                          "kestrel: received DATA.BIN, 524288 bytes (exit status 0)\n"))

    def test_without_baud_each_side_says_it_paced_itself_at_the_label(self):
        self.assertEqual(self.transfer(8 * 1024, ""),
                         (f"kestrel: sent DATA.BIN, 8192 bytes{PACE_NOTE} (exit status 0)\n",
                          f"kestrel: received DATA.BIN, 8192 bytes{PACE_NOTE} (exit status 0)\n"))


if __name__ == "__main__":
    unittest.main()
