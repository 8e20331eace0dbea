"""Frames over a pty pair between two processes: this script, as the peer on
the master side, and link_probe on the slave side as COM1 of the virtual PC.
The probe receives one frame and sends it back, so every frame crosses the
line whole in both directions."""

import os
import select
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402


def finished(events):
    return any(e.kind in ("frame", "bad", "ctrl_x") for e in events)


class LinkOverPty(unittest.TestCase):
    def exchange(self, data, ticks=90, answer_wait=10.0):
        """Start the probe, send data, and return (events back, probe stdout lines, exit status)."""
        master, slave, path = kp.open_pty()
        proc = kp.run_kestrel([str(ticks)], path, program="link_probe", stdin=subprocess.DEVNULL)
        try:
            ready, _, _ = select.select([proc.stdout], [], [], 10)
            self.assertTrue(ready, "the probe did not open its line")
            self.assertEqual(proc.stdout.readline(), b"ready\n")
            kp.write_all(master, data)
            events = kp.read_until(master, kp.FrameParser(), finished, answer_wait)
            out, err = proc.communicate(timeout=15)
            self.assertEqual(err, b"")
            return events, out.decode().splitlines(), proc.returncode
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
            os.close(slave)

    def test_every_frame_type_crosses_whole_both_ways(self):
        frames = {
            "b_return": kp.b_return(5),
            "b_init": kp.b_init("KESTREL.EXE", 123456, 0x9C, time=1700000000),
            "b_end": kp.b_end(0xBEEF),
            "b_header": kp.b_header(),
            "b_data": kp.b_data(512, 0x1234),
            "b_ack": kp.b_ack(0),
            "b_xon": kp.b_xon(),
            "b_xoff": kp.b_xoff(99),
            "b_nak": kp.b_nak(70000),
        }
        for name, frame in frames.items():
            with self.subTest(name):
                # Line noise before the frame is searched through.
                events, lines, status = self.exchange(b"noise" + frame)
                self.assertEqual(lines[0], "result %d" % frame[1])
                self.assertEqual(lines[1], "fields " + frame[:-2].hex(" ").upper())
                self.assertEqual([(e.kind, e.name, e.raw) for e in events], [("frame", name, frame)])
                self.assertEqual(status, 0)

    def test_bad_check_is_reported_and_not_answered(self):
        bad = bytearray(kp.b_ack(0))
        bad[-1] ^= 0x40
        events, lines, status = self.exchange(bytes(bad), answer_wait=1.0)
        self.assertEqual(lines, ["result -6"])
        self.assertEqual(events, [])
        self.assertEqual(status, 2)

    def test_ctrl_x_burst_is_recognised_and_answered(self):
        events, lines, status = self.exchange(kp.CTRL_X)
        self.assertEqual(lines, ["result 24"])
        self.assertEqual([e.kind for e in events], ["ctrl_x"])
        self.assertEqual(status, 0)

    def test_silence_times_out(self):
        events, lines, status = self.exchange(b"", ticks=9, answer_wait=1.0)
        self.assertEqual(lines, ["result -1"])
        self.assertEqual(status, 2)


if __name__ == "__main__":
    unittest.main()
