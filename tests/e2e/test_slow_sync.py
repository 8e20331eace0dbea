"""A disk that writes only when asked to flush, and slowly (10 s a MiB, a
slow USB stick's pace): the receiver flushes its data as it arrives, beside
the transfer, so that at the end little is left to flush and the sender gets
its last b_ack well within its wait of six times 54 ticks (about 18 s).  A
flush of the whole 2 MiB at the end would take about 20 s, and the sender
would give up on a file that arrived whole."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

CONTENT = random.Random(21).randbytes(2 * 1024 * 1024)
NAME = "SLOW.BIN"
MS_PER_MIB = 10_000


class SlowSync(unittest.TestCase):
    def test_the_last_ack_does_not_wait_for_the_whole_file(self):
        with rig.scratch() as root, rig.Cable() as cable:
            log = os.path.join(root, "syncs.log")
            env = rig.preload_env(rig.build_slow_disk(root), SLOW_DISK_SYNC_MS_PER_MIB=str(MS_PER_MIB),
                                  SLOW_DISK_LOG=log)
            result = rig.run_pair(cable, NAME, CONTENT, root=root, timeout=150, rx_env=env)
            syncs = rig.read_syncs(log)
            report = f"{result.describe()}, flushes (bytes, ms): {syncs}"
            self.assertEqual((result.tx_rc, result.rx_rc), (0, 0), report)
            self.assertEqual(rig.sha256(result.received()), rig.sha256(CONTENT), report)
            self.assertGreater(len(syncs), 4, report)
            self.assertEqual(sum(b for b, _ in syncs), len(CONTENT), report)
            # What the end had to flush: the last flushes, after the last data.
            self.assertLess(syncs[-1][0], 512 * 1024, report)
            print(f"flushes (bytes, ms): {syncs}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
