"""The line under a transfer: the cable's ptys going away in the middle of
it (the program at the other end of each pty gone, as when the cable tool
dies), and a second kestrel started on a port that one already uses."""

import os
import random
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

CONTENT = random.Random(21).randbytes(200_000)
NAME = "LINE.BIN"
BAD = "LINE.BAD"


def wait_for_partial(rx, size, timeout=60):
    partial = os.path.join(rx.workdir, BAD)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(partial) and os.path.getsize(partial) >= size:
            return True
        time.sleep(0.01)
    return False


class LineFaults(unittest.TestCase):
    def test_ptys_closed_under_both_sides(self):
        with rig.scratch() as root:
            ended = {}
            with rig.Cable(bps=115200) as cable:
                def pull_the_cable(tx, rx):
                    self.assertTrue(wait_for_partial(rx, len(CONTENT) // 4), "the transfer did not get going")
                    cable.proc.send_signal(signal.SIGKILL)  # no tidy hang-up: the masters just close
                    pulled = time.monotonic()
                    ended["tx"] = tx.wait(30) is not None and tx.ended - pulled
                    ended["rx"] = rx.wait(30) is not None and rx.ended - pulled

                cut = rig.run_pair(cable, NAME, CONTENT, root=root, timeout=90, during=pull_the_cable)
            self.assertEqual((cut.tx_rc, cut.rx_rc), (1, 1), cut.describe())
            # Both see the line gone at their next step, not after their
            # time-outs (the receiver's in its data phase is 270 ticks, 15 s).
            self.assertLess(ended["tx"], 10, cut.describe())
            self.assertLess(ended["rx"], 10, cut.describe())
            self.assertEqual(cut.rx_files(), [BAD], cut.describe())
            partial = cut.received(BAD)
            self.assertEqual(partial, CONTENT[:len(partial)], "the partial file is the file's start")

            with rig.Cable() as cable:
                done = rig.run_pair(cable, NAME, CONTENT, root=root, timeout=60)
            self.assertEqual((done.tx_rc, done.rx_rc), (0, 0), done.describe())
            self.assertEqual(rig.sha256(done.received()), rig.sha256(CONTENT))

    def test_a_port_in_use_is_refused_without_disturbing_the_transfer(self):
        with rig.scratch() as root:
            intruders = []
            with rig.Cable(bps=115200) as cable:
                def start_intruders(tx, rx):
                    self.assertTrue(wait_for_partial(rx, 10_000), "the transfer did not get going")
                    for side, args, port in (("rx2", ["/rx/bbs"], cable.b),
                                             ("tx2", ["/tx/bbs", os.path.join(tx.workdir, NAME)], cable.a)):
                        workdir = os.path.join(root, side)
                        os.makedirs(workdir)
                        intruder = rig.Side(workdir, args, port).start()
                        intruders.append((intruder, intruder.wait(rig.EVENT_TIMEOUT)))

                result = rig.run_pair(cable, NAME, CONTENT, root=root, timeout=90, during=start_intruders)
            for intruder, rc in intruders:
                self.assertEqual(rc, 1, intruder.stderr_text())
                self.assertIn("in use", intruder.stderr_text())
                self.assertEqual(os.listdir(intruder.workdir), [], "the refused run wrote nothing")
            self.assertEqual((result.tx_rc, result.rx_rc), (0, 0), result.describe())
            self.assertEqual(rig.sha256(result.received()), rig.sha256(CONTENT))


if __name__ == "__main__":
    unittest.main()
