"""A receiver that asks for resends without end, against the real sender:
resends that bring it no further, or only a byte further each time, end the
send with "Too much errors"; a file's short last block does not make the
next resend fail."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from hostile_rig import SenderUnderTest  # noqa: E402


class EndlessResends(SenderUnderTest):
    def answer_until_exit(self, answer, timeout):
        """answer(event) for every event until the sender exits."""
        run = self.run_
        for event in run.events:
            answer(event)
        while run.proc.poll() is None and timeout > 0:
            for event in run.read(0.05):
                answer(event)
            timeout -= 0.05
        return run.finish(kp.EVENT_TIMEOUT)

    def test_every_b_end_answered_with_b_nak_0(self):
        self.sender(content=self.CONTENT[:3000])
        header = self.in_data_phase()

        def answer(e):
            if e.kind == "frame" and e.type == kp.B_END:
                self.run_.send(kp.b_nak(0, header))
        rc, errors = self.answer_until_exit(answer, 120)
        self.assertEqual(rc, 1, errors)
        self.assertIn("Too much errors", errors)
        # The first resend from the end, then six that bring it no further.
        self.assertEqual(len(self.frames_sent(kp.B_RETURN)), 6)

    def test_b_nak_0_every_2000_bytes(self):
        self.sender()
        header = self.in_data_phase()
        # Counted from the sender's last b_return, so that each b_nak comes
        # after the sender has served the one before, however late this
        # script reads: one sent while the sender still lets the repeats of
        # the last go by would be taken as one of them.
        since_return = {"bytes": 0, "asked": False}

        def answer(e):
            if e.kind == "frame" and e.type == kp.B_RETURN:
                since_return.update(bytes=0, asked=False)
            elif e.kind == "data" or (e.kind == "frame" and e.type == kp.B_HEADER):
                since_return["bytes"] += len(e.raw) if e.kind == "data" else 1
            if since_return["bytes"] >= 2000 and not since_return["asked"]:
                since_return["asked"] = True
                self.run_.send(kp.b_nak(0, header))
        rc, errors = self.answer_until_exit(answer, 120)
        self.assertEqual(rc, 1, errors)
        self.assertIn("Too much errors", errors)
        self.assertEqual(len(self.frames_sent(kp.B_RETURN)), 49)

    def test_each_request_a_byte_further(self):
        # Every offset above the last looked like progress: a b_nak a byte
        # further at every b_data held a sender for hours, one at every b_end
        # cost a pass over the rest of the file per byte.  Requests that do
        # not advance by a good part of a block are no progress, and all the
        # data sent stays within ten times the file.
        for at in (kp.B_DATA, kp.B_END):
            with self.subTest(at=kp.FRAME_NAMES[at]):
                self.sender()
                header = self.in_data_phase()
                asked = {"offset": 0}

                def answer(e):
                    if e.kind == "frame" and e.type == at:
                        asked["offset"] += 1
                        self.run_.send(kp.b_nak(asked["offset"], header))
                rc, errors = self.answer_until_exit(answer, 120)
                self.assertEqual(rc, 1, errors)
                self.assertIn("Too much errors", errors)
                # The pass that crosses the bound is the last.
                self.assertLessEqual(self.data_bytes(), 11 * len(self.CONTENT) + 10 * 4096)


class ShortLastBlock(SenderUnderTest):
    """At 2400 bps the blocks are 512, 768 and, of a 1300-byte file, 20: a
    resend from further back that meets another b_nak must not fail."""

    CONTENT = bytes(random.Random(3).choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(1300))

    def test_a_resend_after_a_short_last_block(self):
        run = self.sender("/tx/bbs/baud=2400")
        header = self.in_data_phase()
        self.assertIsNotNone(run.frame(kp.B_END), "the sender reached the end")
        run.send(kp.b_nak(512, header))
        self.assertIsNotNone(run.frame(kp.B_RETURN), "the resend from the end")
        # The second b_nak in the middle of the resent block: a pause, asked
        # for as soon as the b_return is seen, holds the block (for up to
        # 270 ticks) until the b_nak is there behind the b_xon.
        run.send(kp.b_xoff(512, header))
        run.send(kp.b_xon(header) + kp.b_nak(512, header))
        self.assertIsNotNone(run.frame(kp.B_RETURN), "the resend within the block")
        self.assertIsNotNone(run.frame(kp.B_END), "the sender reached the end again")
        run.send(kp.b_ack(len(self.CONTENT), header))
        rc, errors = run.finish(kp.EVENT_TIMEOUT)
        self.assertEqual(rc, 0, errors)
        self.assertEqual(len(self.frames_sent(kp.B_RETURN)), 2)


if __name__ == "__main__":
    unittest.main()
