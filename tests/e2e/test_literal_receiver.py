"""kestrel's sender against a receiver that keeps to the original protocol
to the letter (literal_peer.LiteralReceiver), at 115200 bps: the receiver's
slow disk makes it pause twice, and while paused it answers every byte that
still reaches it with another b_xoff, so one pause sends the sender many
b_xoff.  The sender takes the repeats as one pause (the original failed at
the sixth with "Xoff time out"), resends what was lost, and the file arrives
identical.

With a slow reader the receiver pauses again and again; a block that lost
bytes in one pause must be found bad right after its b_xon, not during the
next pause, when its b_nak could never hear a b_return.

What goes out after a request is as short as a PC's: on a file of CAN
bytes (18h), a literal receiver that asks for every 7th block again reads
what still comes behind its b_nak as frames, and four CAN in a row there
as the Ctrl-X burst."""

import os
import random
import sys
import unittest
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402
from literal_peer import Line, LiteralReceiver  # noqa: E402

CONTENT = random.Random(9).randbytes(100_000)
NAME = "LITERAL.BIN"


class SenderAgainstLiteralReceiver(unittest.TestCase):
    def test_paused_by_a_literal_receiver(self):
        with rig.scratch() as root, rig.Cable(bps=115200) as cable:
            tx, _ = rig.make_sides(root, NAME, CONTENT, cable)
            line = Line(cable.b)
            result, tx_rc = rig.run_against(tx, line, lambda: LiteralReceiver(line, pause_at=(25_000, 60_000)).run())
            report = (f"message {result.message!r}, b_xoff per pause {result.pauses}, literal receiver sent "
                      f"{dict(Counter(result.sent))}, received {dict(Counter(result.received))}")
            self.assertIsNone(result.message, report)
            self.assertEqual(tx_rc, 0, report + tx.stderr_text())
            self.assertEqual(rig.sha256(result.data), rig.sha256(CONTENT), report)
            self.assertEqual(len(result.pauses), 2, report)
            self.assertGreater(max(result.pauses), 5, "a pause drew more b_xoff than the original sender could take: " + report)
            print(report, file=sys.stderr)

    def test_paused_often_by_a_slow_reader(self):
        content = random.Random(10).randbytes(128 * 1024)
        with rig.scratch() as root, rig.Cable(bps=115200) as cable:
            tx, _ = rig.make_sides(root, "SLOW.BIN", content, cable)
            line = Line(cable.b)
            # Its program takes 1500 bytes a second from the ring, the line
            # brings 11520: the ring fills in under two seconds, drains in ten.
            result, tx_rc = rig.run_against(tx, line, lambda: LiteralReceiver(line, reader_rate=1500).run(),
                                            timeout=240)
            report = (f"message {result.message!r}, {len(result.pauses)} pauses, literal receiver sent "
                      f"{dict(Counter(result.sent))}")
            self.assertIsNone(result.message, report + tx.stderr_text())
            self.assertEqual(tx_rc, 0, report + tx.stderr_text())
            self.assertEqual(rig.sha256(result.data), rig.sha256(content), report)
            self.assertGreater(len(result.pauses), 3, report)
            print(report, file=sys.stderr)

    def test_a_file_of_can_bytes_asked_again_every_7th_block(self):
        # Even a sender that stops at once leaves four CAN on the wire behind
        # the b_nak (those in flight while its check bytes go), so the
        # receiver asks twice: the second b_nak must meet a quiet line.  At
        # 9600 bps that leaves the sender tens of milliseconds to stop, at
        # 115200 a few (bench/run's requests table measures the tail there).
        for bps, size in ((9600, 16 * 1024),):
            with self.subTest(bps=bps), rig.scratch() as root, rig.Cable(bps=bps) as cable:
                content = bytes([0x18]) * size
                tx, _ = rig.make_sides(root, "CAN.BIN", content, cable)
                line = Line(cable.b)
                result, tx_rc = rig.run_against(tx, line, lambda: LiteralReceiver(line, reject_every=7).run(),
                                                timeout=120)
                stats = cable.stop() or {}
                sent = Counter(result.sent)
                report = (f"message {result.message!r}, literal receiver sent {dict(sent)}, received "
                          f"{dict(Counter(result.received))}, the tail after a request: most "
                          f"{stats.get('a_to_b_flush_tail_max')} bytes over {stats.get('a_to_b_flushes')} flushes")
                self.assertIsNone(result.message, report + tx.stderr_text())
                self.assertEqual(tx_rc, 0, report + tx.stderr_text())
                self.assertEqual(result.data, content, report)
                self.assertGreater(sent["b_nak"], 1, report)
                print(report, file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
