"""kestrel's receiver against a sender that keeps to the original protocol
to the letter (literal_peer.LiteralSender), at 115200 bps.  The receiver's
disk is slow (slow_disk.c), so its ring passes the b_xoff mark twice.  The
literal sender fails at the sixth b_xoff since the last b_xon, counting
every repeat, and drops waiting input whenever it sends a frame; the
receiver must pause it with few b_xoff (the first at once, then at most one
per 4 ticks while bytes keep arriving) and still get the file identical."""

import os
import random
import sys
import unittest
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402
from literal_peer import TICK, Line, LiteralSender, pauses_of  # noqa: E402

CONTENT = random.Random(10).randbytes(110_000)
NAME = "LITERAL.BIN"


class ReceiverAgainstLiteralSender(unittest.TestCase):
    def test_paused_without_failing_a_literal_sender(self):
        with rig.scratch() as root, rig.Cable(bps=115200) as cable:
            log = os.path.join(root, "stalls.log")
            env = rig.slow_disk_env(rig.build_slow_disk(root), log, every=40_000)
            _, rx = rig.make_sides(root, NAME, CONTENT, cable, rx_env=env)
            line = Line(cable.a)
            result, rx_rc = rig.run_against(rx, line, lambda: LiteralSender(line, NAME, CONTENT).run())
            stalls = rig.read_stalls(log)
            received = os.path.join(rx.workdir, NAME)
            report = (f"message {result.message!r}, stalls {stalls}, literal sender sent "
                      f"{dict(Counter(result.sent))}, received {dict(Counter(result.received))}")
            self.assertIsNone(result.message, report)
            self.assertEqual(rx_rc, 0, report + rx.stderr_text())
            self.assertEqual(rig.file_sha256(received), rig.sha256(CONTENT), report)
            self.assertEqual(result.ack_offset, len(CONTENT), report)
            self.assertGreaterEqual(len([s for s in stalls if s[1] > rig.B_XOFF_MARK]), 2, report)
            # Paused, without failing it.  Whether the two stalls make two
            # pauses or one hangs on the host's timing (where the second
            # stall finds the ring, what the literal sender's own flushes
            # drop), not on the receiver.
            pauses = pauses_of(result)
            self.assertGreaterEqual(len(pauses), 1, report)
            print(report, file=sys.stderr)
            # The pause's own b_xoff and the answer to the first byte after it
            # come at once; after them at most one per 4 ticks.
            for times in pauses:
                spans = [round((t - times[0]) / TICK, 2) for t in times]
                self.assertLessEqual(len(times), 2 + int(spans[-1] / 4),
                                     f"b_xoff of one pause at these ticks from its first: {spans}")


class LostAndOverrun(unittest.TestCase):
    """The same literal sender, on the fast cable: its first b_ack lost (it
    announces again under header byte 22 while the receiver already reads
    the data stream), and a receiver whose disk stalls so long that its ring
    fills up (bytes that find it full are lost and asked for again)."""

    def run_literal(self, root, sender_args, rx_env=None):
        cable = rig.Cable()
        with cable:
            _, rx = rig.make_sides(root, NAME, CONTENT, cable, rx_env=rx_env)
            line = Line(cable.a)
            result, rx_rc = rig.run_against(rx, line, lambda: LiteralSender(line, NAME, CONTENT, **sender_args).run())
        report = (f"message {result.message!r}, literal sender sent {dict(Counter(result.sent))}, "
                  f"received {dict(Counter(result.received))}, receiver: {rx.stderr_text()!r}")
        self.assertIsNone(result.message, report)
        self.assertEqual(rx_rc, 0, report)
        self.assertEqual(rig.file_sha256(os.path.join(rx.workdir, NAME)), rig.sha256(CONTENT), report)
        self.assertEqual(result.ack_offset, len(CONTENT), report)
        return result, report

    def test_a_lost_first_ack_is_answered_again(self):
        for lost in (1, 2):
            with self.subTest(lost=lost), rig.scratch() as root:
                result, report = self.run_literal(root, {"lost_acks": lost})
                self.assertEqual(result.sent.count("b_init"), lost + 1, report)
                self.assertNotIn("b_nak", result.received, report)

    def test_bytes_lost_to_a_full_ring_are_sent_again(self):
        with rig.scratch() as root:
            log = os.path.join(root, "stalls.log")
            # Each stall lasts 400 ms: the ring is full after about 180.
            env = rig.slow_disk_env(rig.build_slow_disk(root), log, every=40_000, until=16_383)
            env["SLOW_DISK_MAX_MS"] = "400"
            result, report = self.run_literal(root, {}, rx_env=env)
            self.assertTrue(any(s[1] >= 16_383 for s in rig.read_stalls(log)), report)
            self.assertIn("b_nak", result.received, report)


if __name__ == "__main__":
    unittest.main()
