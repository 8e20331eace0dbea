"""ESC pressed in the middle of a transfer, on a real terminal (tmux), with
each side in a pane of its own and without "/bbs", so that each ends in its
alarm and waits for a key as a user sees it.

- ESC on the sender: "Escape: wait 10 secs receiver timeout"; its Ctrl-X
  burst is data in the receiver's stream, so the receiver ends on its own
  time-out, "Time out or carrier", keeping the partial file.
- ESC on the receiver: "5 quick CTRL-X to abort tx"; the sender ends on the
  burst with "End with Ctrl-X".
Both exit 1 after the key.  The two cases run at once."""

import os
import random
import sys
import unittest
from multiprocessing.pool import ThreadPool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402
from kestrel_peer import build_path  # noqa: E402
from tmux_panes import Panes  # noqa: E402

NAME = "ESCAPE.BIN"
CONTENT = random.Random(8).randbytes(60_000)  # about a minute at 9600 bps: time to press ESC
EXPECTED = {
    "tx": {"tx": "Escape: wait 10 secs receiver timeout", "rx": "Time out or carrier"},
    "rx": {"tx": "End with Ctrl-X", "rx": "5 quick CTRL-X to abort tx"},
}
results = {}


def run_case(escaping_side):
    outcome = {"seen": {}, "status": {}, "screens": {}}
    results[escaping_side] = outcome
    with rig.scratch() as root, rig.Cable(bps=9600) as cable, Panes() as panes:
        for side in ("tx", "rx"):
            os.makedirs(os.path.join(root, side))
        with open(os.path.join(root, "tx", NAME), "wb") as f:
            f.write(CONTENT)
        program = build_path("kestrel")
        panes.run("tx", f"{program} /tx {NAME}", os.path.join(root, "tx"), {"KESTREL_COM1": cable.a})
        panes.run("rx", f"{program} /rx", os.path.join(root, "rx"), {"KESTREL_COM1": cable.b})
        # Data flows once the receiver's form shows a block.
        outcome["flowing"] = panes.wait_for("rx", "Rx: b_data", timeout=30)
        panes.keys(escaping_side, "Escape")
        for side in ("tx", "rx"):
            outcome["seen"][side] = panes.wait_for(side, EXPECTED[escaping_side][side], timeout=30)
            outcome["alarm"] = panes.wait_for(side, "HIT me", timeout=10)
            outcome["screens"][side] = panes.screen(side)
        for side in ("tx", "rx"):
            outcome["status"][side] = panes.end_alarm(side, timeout=30)
        outcome["rx_files"] = sorted(os.listdir(os.path.join(root, "rx")))


def setUpModule():
    with ThreadPool(2) as pool:
        pool.map(run_case, EXPECTED)


class EscapeKey(unittest.TestCase):
    def check_case(self, escaping_side):
        outcome = results[escaping_side]
        screens = "\n".join(f"--- {side}:\n{text}" for side, text in outcome["screens"].items())
        self.assertTrue(outcome["flowing"], screens)
        for side in ("tx", "rx"):
            self.assertTrue(outcome["seen"][side], f"{side} shows {EXPECTED[escaping_side][side]!r}\n{screens}")
        self.assertEqual(outcome["status"], {"tx": 1, "rx": 1}, screens)
        self.assertIn("** possible recovery **", outcome["screens"]["rx"])
        self.assertEqual(outcome["rx_files"], ["ESCAPE.BAD"], "the partial file is kept for a later run")

    def test_escape_on_the_sender(self):
        self.check_case("tx")

    def test_escape_on_the_receiver(self):
        self.check_case("rx")


if __name__ == "__main__":
    unittest.main()
