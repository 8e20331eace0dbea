"""What the real receiver does with a partial file it finds: it continues
only a plain file of one name that no other receive holds, and only after
the sender has sent its last 4096 bytes again and they match (with no note
of the announcement recorded, as a partial from elsewhere has none); it
never writes through a hard link or a symbolic link, not even one swapped
in while it looks; and a second receive of the same name in the folder
leaves the first one's partial alone."""

import ctypes
import os
import random
import shutil
import sys
import tempfile
import threading
import time
import unittest
from multiprocessing.pool import ThreadPool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from hostile_rig import H, ReceiverUnderTest, Run, stream_from  # noqa: E402

DATA = bytes(random.Random(5).choice(b"abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(12000))
OTHER = bytes(random.Random(6).choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(9000))
SWAP_TRIES = 24
AT_FDCWD = -100
RENAME_EXCHANGE = 2


def changed_at(data, at):
    return data[:at] + (b"x" if data[at:at + 1] != b"x" else b"y") + data[at + 1:]


class ReceiverPartials(ReceiverUnderTest):
    def test_the_tail_is_compared_before_a_partial_is_continued(self):
        for label, partial, continued in (("the file's start", DATA[:9000], True),
                                          ("its tail differs", changed_at(DATA[:9000], 8990), False),
                                          ("another file", OTHER[:9000], False)):
            with self.subTest(partial=label):
                run = self.receiver(files={"DATA.BAD": partial})
                first, naks, last = run.serve("DATA.BIN", DATA)
                rc, errors = run.finish(30)
                self.assertEqual(rc, 0, errors)
                self.assertEqual(first, 9000 - 4096, "the tail is asked for again")
                self.assertEqual(last, len(DATA))
                self.assertEqual(run.file("DATA.BIN"), DATA)
                if continued:
                    self.assertEqual(naks, [])
                    self.assertEqual(run.files(), ["DATA.BIN"])
                else:
                    self.assertEqual(naks, [0], "the whole file asked for")
                    self.assertEqual(run.files(), ["DATA.BAD.1", "DATA.BIN"])
                    self.assertEqual(run.file("DATA.BAD.1"), partial, "the old partial kept whole")

    def test_a_hard_link_to_a_file_outside_is_never_written(self):
        outside = tempfile.mkdtemp(prefix="kestrel-outside-")
        try:
            victim = os.path.join(outside, "victim")
            with open(victim, "wb") as f:
                f.write(DATA[:9000])
            run = self.receiver()
            os.link(victim, os.path.join(run.work, "DATA.BAD"))
            first, naks, last = run.serve("DATA.BIN", DATA)
            rc, errors = run.finish(30)
            self.assertEqual(rc, 0, errors)
            self.assertEqual(first, 0, "written anew")
            with open(victim, "rb") as f:
                self.assertEqual(f.read(), DATA[:9000], "the file outside is untouched")
            self.assertEqual(run.files(), ["DATA.BAD.1", "DATA.BIN"])
            self.assertTrue(os.path.samefile(victim, os.path.join(run.work, "DATA.BAD.1")))
            self.assertEqual(run.file("DATA.BIN"), DATA)
        finally:
            shutil.rmtree(outside, ignore_errors=True)

    def test_a_second_receive_of_the_name_leaves_the_first_alone(self):
        first = self.receiver()
        first.send(kp.b_init("DATA.BIN", len(DATA), H))
        self.assertIsNotNone(first.frame(kp.B_ACK))
        first.parser.header = H
        stream = stream_from(DATA, 0)
        first.send(stream[:6000])  # the first receive is under way
        second = Run(["/rx/bbs"], work=first.work)
        self.runs.append(second)
        # The first waits at most 270 ticks (about 15 s) for its next byte:
        # every wait here is shorter.
        self.assertIsNotNone(second.start_byte(timeout=8))
        second.send(kp.b_init("DATA.BIN", len(OTHER), H))
        answer = second.until(lambda e: e.kind in ("frame", "ctrl_x"), 5)
        first.send(stream[6000:])
        ack = first.frame(kp.B_ACK, timeout=30)
        first_rc, first_errors = first.finish(30)
        second_rc, second_errors = second.finish(30)
        self.assertEqual(second_rc, 1, second_errors)
        self.assertIsNotNone(answer)
        self.assertEqual(answer.kind, "ctrl_x", "refused, with no b_ack")
        self.assertIn("DATA.BAD in use by another receive", second_errors)
        self.assertGreaterEqual(second.cans(), 6)
        self.assertEqual(first_rc, 0, first_errors)
        self.assertEqual(ack.fields["ack_offset"], len(DATA))
        self.assertEqual(first.files(), ["DATA.BIN"])
        self.assertEqual(first.file("DATA.BIN"), DATA)


def swap_try(n):
    """One receive of DATA.BIN whose DATA.BAD is exchanged with a symbolic
    link to a file outside, as fast as can be, until the b_ack has come."""
    outside = tempfile.mkdtemp(prefix="kestrel-outside-")
    run = Run(["/rx/bbs"], files={"DATA.BAD": DATA[:9000]})
    try:
        victim = os.path.join(outside, "victim")
        with open(victim, "wb") as f:
            f.write(b"precious")
        os.symlink(victim, os.path.join(run.work, "LURE"))
        libc = ctypes.CDLL(None, use_errno=True)
        bad, lure = os.path.join(run.work, "DATA.BAD").encode(), os.path.join(run.work, "LURE").encode()
        done = threading.Event()
        swaps = [0]

        def swapper():
            while not done.is_set():
                if libc.renameat2(AT_FDCWD, bad, AT_FDCWD, lure, RENAME_EXCHANGE) == 0:
                    swaps[0] += 1

        if run.start_byte() is None:
            return n, None, True, False, 1, "no start byte"
        thread = threading.Thread(target=swapper)
        thread.start()
        try:
            run.send(kp.b_init("DATA.BIN", len(DATA), H))
            ack = run.frame(kp.B_ACK)
        finally:
            done.set()
            thread.join()
        if ack is not None:
            run.parser.header = H
            first = ack.fields["ack_offset"]
            run.send(stream_from(DATA, first))
        rc, errors = run.finish(30)
        with open(victim, "rb") as f:
            untouched = f.read() == b"precious"
        named = os.path.join(run.work, "DATA.BIN")
        whole = os.path.isfile(named) and not os.path.islink(named) and run.file("DATA.BIN") == DATA
        return n, rc, untouched, whole, swaps[0], errors
    finally:
        run.close()
        shutil.rmtree(outside, ignore_errors=True)


class SymlinkSwap(unittest.TestCase):
    def test_a_link_swapped_in_during_placement_is_never_followed(self):
        with ThreadPool(4) as pool:
            results = pool.map(swap_try, range(SWAP_TRIES))
        outcomes, messages = {}, set()
        for n, rc, untouched, whole, swaps, errors in results:
            messages.add(errors.strip())
            self.assertTrue(untouched, f"try {n}: the file outside changed ({errors})")
            self.assertIn(rc, (0, 1), f"try {n}: {errors}")
            if rc == 0:
                self.assertTrue(whole, f"try {n}: success, so DATA.BIN must be the file ({errors})")
            self.assertGreater(swaps, 0, f"try {n}: no swap happened")
            outcomes[rc] = outcomes.get(rc, 0) + 1
        print(f"{SWAP_TRIES} tries: exit statuses {outcomes}; {sorted(messages)}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
