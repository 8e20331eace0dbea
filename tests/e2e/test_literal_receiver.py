"""kestrel's sender against a receiver that keeps to the original protocol
to the letter (literal_peer.LiteralReceiver), on every kind of cable
(cable_cases): at 115200 bps the receiver's slow disk makes it pause
twice, and while paused it answers every byte that still reaches it with
another b_xoff, so one pause sends the sender many b_xoff.  The sender
takes the repeats as one pause (the original failed at the sixth with "Xoff
time out"), resends what was lost, and the file arrives identical.

What goes out after a request is as short as a PC's: on a file of CAN
bytes (18h), a literal receiver that asks for every 7th block again reads
what still comes behind its b_nak as frames, and four CAN in a row there
as the Ctrl-X burst.  Even a sender that stops at once leaves four CAN on
the wire behind the b_nak (those in flight while its check bytes go), so
the receiver asks twice: the second b_nak must meet a quiet line.  At 9600
bps that leaves the sender tens of milliseconds to stop, at 115200 a few;
on a cable that keeps what it read, a flush of the sender's output calls
nothing back."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cable_cases import Case, against_literal_receiver, assert_whole, on_every_cable  # noqa: E402

CONTENT = random.Random(9).randbytes(100_000)
# (name, (what, bps, size))
CASES = [
    Case("paused_twice_by_a_slow_disk", ("pauses", 115200, len(CONTENT))),
    Case("can_file_asked_again_at_9600", ("can", 9600, 16 * 1024)),
    Case("can_file_asked_again_at_115200", ("can", 115200, 64 * 1024)),
]


def run_case(case, kind):
    what, bps, size = case.params
    if what == "pauses":
        return against_literal_receiver(kind, bps, "LITERAL.BIN", CONTENT, pause_at=(25_000, 60_000))
    return against_literal_receiver(kind, bps, "CAN.BIN", bytes([0x18]) * size, timeout=120, reject_every=7)


def check_case(test, case, kind, outcome):
    report = assert_whole(test, outcome)
    if case.params[0] == "pauses":
        test.assertEqual(len(outcome["pauses"]), 2, report)
        test.assertGreater(max(outcome["pauses"]), 5,
                           "a pause drew more b_xoff than the original sender could take: " + report)
    else:
        test.assertGreater(outcome["sent"].get("b_nak", 0), 1, report)


class SenderAgainstLiteralReceiver(unittest.TestCase):
    pass


on_every_cable(SenderAgainstLiteralReceiver, CASES, run_case, check_case)

if __name__ == "__main__":
    unittest.main()
