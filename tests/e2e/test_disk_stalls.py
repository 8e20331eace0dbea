"""A receiver whose disk stalls for 300 ms every 32 KiB, at 115200 bps.  The
program runs on one thread, so while a write is held nothing takes the line's
bytes into the ring: they wait in the kernel's buffers (about 3.4 KiB in
300 ms at this speed, well within what a pty or a serial port holds) and
reach the ring at the program's next step.  The file arrives whole, and the
receiver never has to ask for anything again."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

CONTENT = random.Random(9).randbytes(160_000)
NAME = "STALLS.BIN"
STALL_MS = 300


class DiskStalls(unittest.TestCase):
    def test_stalls_of_300_ms_lose_no_data(self):
        with rig.scratch() as root:
            log = os.path.join(root, "stalls.log")
            env = rig.slow_disk_env(rig.build_slow_disk(root), log, every=32_768, until=-1)
            env["SLOW_DISK_MAX_MS"] = str(STALL_MS)
            with rig.Cable(bps=115200) as cable:
                r = rig.run_pair(cable, NAME, CONTENT, root=os.path.join(root, "run"), rx_env=env,
                                 log_ports=True)
                sent = rig.frames_of(r.rx.sent_bytes(), rig.chosen_header(CONTENT))
            stalls = rig.read_stalls(log)
            report = r.describe() + f" stalls {stalls} receiver sent {sent}"
            self.assertEqual((r.tx_rc, r.rx_rc), (0, 0), report)
            self.assertEqual(rig.sha256(r.received()), rig.sha256(CONTENT), report)
            self.assertGreaterEqual(len(stalls), 4, report)
            self.assertTrue(all(ms >= STALL_MS for _, _, ms in stalls), report)
            self.assertNotIn("b_nak", sent, report)
            self.assertNotIn("b_xoff", sent, report)


if __name__ == "__main__":
    unittest.main()
