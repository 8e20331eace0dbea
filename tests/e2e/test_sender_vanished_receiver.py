"""A receiver that vanishes after the last block: it takes the whole file
and the b_end, then closes its end of the cable without a b_ack.  The
sender cannot know that the file arrived: after six unanswered b_end it
keeps "WARNING: end Tx with no answer" on its screen and exits 1.  The
sender runs in a real terminal (tmux) so that its screen can be read."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402
from kestrel_peer import build_path  # noqa: E402
from literal_peer import Line, LiteralReceiver  # noqa: E402
from tmux_panes import Panes  # noqa: E402

CONTENT = random.Random(15).randbytes(20_000)
NAME = "VANISH.BIN"


class ReceiverVanishes(unittest.TestCase):
    def test_sender_fails_without_the_final_b_ack(self):
        with rig.scratch() as root, rig.Cable() as cable, Panes() as panes:
            with open(os.path.join(root, NAME), "wb") as f:
                f.write(CONTENT)
            panes.run("tx", f"{build_path('kestrel')} /tx {NAME}", root, {"KESTREL_COM1": cable.a})
            line = Line(cable.b)
            try:
                result = LiteralReceiver(line, answer_end=False).run()
            finally:
                line.close()  # gone, as a receiver that crashed or hung up
            self.assertIsNone(result.message)
            self.assertEqual(result.data, CONTENT, "the file did arrive")
            # Six b_end, 54 ticks apart: about 18 s.
            warned = panes.wait_for("tx", "WARNING: end Tx with no answer", timeout=40)
            alarm = panes.wait_for("tx", "HIT me", timeout=10)
            screen = panes.screen("tx")
            self.assertTrue(warned and alarm, screen)
            status = panes.end_alarm("tx", timeout=30)
            self.assertEqual(status, 1, panes.screen("tx"))  # the form still up: no key was taken


if __name__ == "__main__":
    unittest.main()
