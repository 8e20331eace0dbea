"""A sender that cannot be trusted, against the real receiver: absurd sizes
and names, repeated announcements, floods of frames and bytes.  The receive
gets what the protocol says or a clear message, ends within its own
deadlines, and writes nothing outside its current directory."""

import fcntl
import os
import random
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from hostile_rig import DATA, H, RESEND_GIVES_UP, ReceiverUnderTest, Run, good_stream, init_frame, stream_from  # noqa: E402


def notes_kept(folder):
    """Whether the folder's file system keeps extended attributes (then a
    partial is known by its announcement)."""
    probe = os.path.join(folder, ".probe")
    try:
        with open(probe, "wb"):
            pass
        os.setxattr(probe, "user.probe", b"1")
        return True
    except OSError:
        return False
    finally:
        os.remove(probe)


class HostileSender(ReceiverUnderTest):
    def test_names_that_leave_the_directory_lose_their_directory(self):
        for name, stored in (("../../etc/pwd", "pwd"), ("/abs/path", "path"), ("C:\\DL\\X.Z", "X.Z"),
                             ("ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN")):  # 14 bytes, no terminator
            with self.subTest(name=name):
                run, (rc, errors) = self.transfer(init_frame(name))
                self.assertEqual(rc, 0, errors)
                self.assertEqual(run.files(), [stored])
                self.assertEqual(run.file(stored), DATA)

    def test_names_that_are_no_file_are_refused(self):
        # Control bytes too: a name that clears the screen of whoever lists
        # the directory is no name to store.
        for name in ("", ".", "..", "/", "A\x01B", "\x1b[2J.TXT"):
            with self.subTest(name=name):
                run, (rc, errors) = self.transfer(init_frame(name))
                self.assertEqual(rc, 1, errors)
                self.assertIn("Bad file name", errors)
                self.assertGreaterEqual(run.cans(), 6, "the sender is told with the Ctrl-X burst")
                self.assertEqual(run.files(), [])

    def test_a_size_that_lies_is_no_success(self):
        # Announced longer than sent: the b_end fails the receive.  Announced
        # shorter: the first byte past the size is never written; the block
        # is asked for again (noise can make a frame into data) up to the
        # b_nak limit, and a sender that keeps sending the same is refused.
        # Either way the sender hears the Ctrl-X burst and the partial holds
        # only verified bytes of the file's start (with none, there is no
        # partial, and no note).
        # The outcome line carries the whole message and then the note, even
        # where the form had no room for both.
        for size, message in ((0xFFFFFFFF, "received 3000 of 4294967295 bytes ** possible recovery **"),
                              (4000, "received 3000 of 4000 bytes ** possible recovery **"),
                              (2500, "more than 2500 bytes ** possible recovery **"), (0, "more than 0 bytes")):
            with self.subTest(size=size):
                run = self.receiver()
                run.send(init_frame("SIZE.BIN", size))
                self.assertIsNotNone(run.frame(kp.B_ACK))
                run.parser.header = H
                run.send(good_stream())
                # A sender that keeps to its story: every b_nak gets the same data again.
                while True:
                    e = run.until(lambda e: e.kind == "ctrl_x" or (e.kind == "frame" and e.type == kp.B_NAK),
                                  kp.EVENT_TIMEOUT)
                    if e is None or e.kind == "ctrl_x":
                        break
                    run.send(kp.b_return(e.fields["nak_offset"], H) + stream_from(DATA, e.fields["nak_offset"]))
                rc, errors = run.finish(30)
                self.assertEqual(rc, 1, errors)
                self.assertGreaterEqual(run.cans(), 6, "the sender is told with the Ctrl-X burst")
                self.assertEqual(run.files(), ["SIZE.BAD"] if size else [])
                kept = run.file("SIZE.BAD") if size else b""
                where = (f"; the {len(kept)} bytes received are kept in SIZE.BAD for the next receive to continue"
                         if size else "")
                self.assertIn(f"kestrel: Error: {message}{where} (exit status 1)", errors)
                self.assertLessEqual(len(kept), min(size, len(DATA)))
                self.assertEqual(kept, DATA[:len(kept)])
                naks = [e for e in run.events if e.kind == "frame" and e.type == kp.B_NAK]
                self.assertEqual(len(naks) > 0, size < len(DATA), naks)

    def test_names_reach_the_terminal_with_their_controls_escaped(self):
        # A C0 control and a CSI in UTF-8: refused, and the last line on
        # standard error shows the name escaped.
        run, (rc, errors) = self.transfer(init_frame(b"\x01\xc2\x9b2J"))
        self.assertEqual(rc, 1, errors)
        self.assertIn('kestrel: Bad file name "?\\xc2\\x9b2J"', errors)
        self.assertNotRegex(errors, "[\x00-\x09\x0b-\x1f\x7f-\x9f]", "no control but the newline")
        # The CSI alone makes a name that is stored; the form shows it as
        # the glyphs of its bytes, never as the control.
        run = Run(["/rx/bbs"], terminal=True)
        self.runs.append(run)
        self.assertIsNotNone(run.start_byte())
        run.send(init_frame(b"\xc2\x9b2J.T"))
        self.assertIsNotNone(run.frame(kp.B_ACK))
        shown = "\u252c\u00a22J.T".encode()  # the glyphs of C2h and 9Bh, then 2J.T
        deadline = time.monotonic() + kp.EVENT_TIMEOUT
        while shown not in run.screen and time.monotonic() < deadline:
            run.read(0.05)
        self.assertIn(shown, run.screen, "the name on the form")
        run.parser.header = H
        run.send(good_stream())
        rc, errors = run.finish(30)
        self.assertEqual(rc, 0, errors)
        self.assertNotIn(b"\xc2\x9b", run.screen)
        self.assertNotIn(b"\x9b", run.screen.replace("\u00a2".encode(), b""))

    def test_files_locked_by_another_program_are_left_alone(self):
        # This test is the other program: it holds the partial, or the old
        # file that "/off" would replace, with a flock or a record lock.
        older = b"an older file"
        for locked, args, kind in (("LOCK.BAD", "/rx/bbs", "flock"), ("LOCK.BAD", "/rx/bbs", "fcntl"),
                                   ("LOCK.BIN", "/rx/off/bbs", "flock"), ("LOCK.BIN", "/rx/off/bbs", "fcntl")):
            with self.subTest(locked=locked, kind=kind):
                files = {"LOCK.BAD": DATA[:2000]} if locked == "LOCK.BAD" else {"LOCK.BIN": older}
                run = self.receiver([args], files)
                with open(os.path.join(run.work, locked), "r+b") as held:
                    (fcntl.flock if kind == "flock" else fcntl.lockf)(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    first, _, last = run.serve("LOCK.BIN", DATA)
                    rc, errors = run.finish(30)
                self.assertEqual((first, last), (None, None), "refused before any b_ack")
                self.assertEqual(rc, 1, errors)
                self.assertIn(f"kestrel: {locked} in use by another program (exit status 1)", errors)
                self.assertEqual(run.files(), [locked])
                self.assertEqual(run.file(locked), files[locked])

    def test_an_unusable_header_byte_is_a_bad_announcement(self):
        # 0, 24 and 255 cannot serve as the header byte: such a b_init is
        # asked for again with b_nak 0, and a good one is then taken.
        for unusable in (0, 24, 255):
            with self.subTest(header=unusable):
                run = self.receiver()
                run.send(init_frame("HEAD.BIN", new_header=unusable))
                nak = run.until(lambda e: e.kind == "frame", kp.EVENT_TIMEOUT)
                self.assertIsNotNone(nak)
                self.assertEqual((nak.type, nak.fields.get("nak_offset")), (kp.B_NAK, 0), run.events)
                self.ack_then(run, good_stream(), init=init_frame("HEAD.BIN"))
                rc, errors = run.finish(30)
                self.assertEqual(rc, 0, errors)
                self.assertEqual(run.file("HEAD.BIN"), DATA)

    def test_a_stray_header_byte_does_not_cost_the_announcement(self):
        run = self.receiver()
        run.send(bytes([kp.HEADER_START]) + init_frame("STRAY.BIN"))
        ack = run.frame(kp.B_ACK)
        self.assertIsNotNone(ack)
        # Answered as it stood, not after another 'S' (the b_init is never sent again).
        starts = sum(e.raw.count(kp.START_BYTE) for e in run.events if e.kind == "data")
        self.assertEqual(starts, 1)
        run.parser.header = H
        run.send(good_stream())
        rc, errors = run.finish(30)
        self.assertEqual(rc, 0, errors)
        self.assertEqual(run.file("STRAY.BIN"), DATA)

    def test_a_file_that_begins_like_an_announcement_is_stored_whole(self):
        # A capture of this protocol's own traffic begins with a b_init under
        # header byte 22, which the receiver looks at as a lost b_ack's
        # repeat.  Crafted, such a file carries another announcement and its
        # own short stream under another header byte: the receiver took it,
        # stored that payload as PAY.TXT and ended 0.  Only a repeat equal in
        # every field to the b_init answered counts (and only as the first
        # bytes after the b_ack): this one is data.
        other = 0x5A
        payload = b"not the file that was sent\r\n" * 4
        inner = init_frame("PAY.TXT", len(payload), new_header=other)
        crafted = inner + payload + kp.b_data(len(payload), kp.crc16(payload), other) + \
            kp.b_end(kp.crc16(payload), other) + DATA[:1000]
        self.assertNotIn(H, crafted)
        run = self.receiver()
        run.send(init_frame("CRAFT.BIN", len(crafted)))
        self.assertIsNotNone(run.frame(kp.B_ACK))
        run.parser.header = H
        stream = stream_from(crafted, 0)
        # On a paced line the rest comes after the receiver has answered
        # what it took for an announcement (if it answers at all).
        run.send(stream[:len(inner)])
        run.until(lambda e: e.kind == "frame" and e.type == kp.B_ACK, 2)
        run.send(stream[len(inner):])
        rc, errors = run.finish(30)
        self.assertEqual(rc, 0, errors)
        self.assertEqual(run.files(), ["CRAFT.BIN"])
        self.assertEqual(run.file("CRAFT.BIN"), crafted)

    def test_the_last_b_ack_survives_one_lost_frame(self):
        # A sender that gets no answer to its b_end cannot know the file
        # arrived: the receiver's last b_ack comes twice, a few ticks apart,
        # so that one lost on the line does not fail a good transfer.
        run = self.receiver()
        first, naks, last = run.serve("LAST.BIN", DATA)
        self.assertEqual((first, naks, last), (0, [], len(DATA)))
        again = run.frame(kp.B_ACK)
        self.assertIsNotNone(again, "a second b_ack")
        self.assertEqual(again.fields["ack_offset"], len(DATA))
        rc, errors = run.finish(30)
        self.assertEqual(rc, 0, errors)
        self.assertEqual(run.file("LAST.BIN"), DATA)

    def test_a_frame_read_ahead_keeps_its_own_deadline(self):
        # A first data byte 22 followed by 2 is read ahead as a possible
        # b_init; a sender pausing 1.5 s inside the b_data that follows is
        # still well inside that frame's deadline (270 ticks from its
        # header byte).
        data = bytes([22, 2]) + DATA[:3]
        run = self.receiver()
        run.send(init_frame("AHEAD.BIN", len(data)))
        self.assertIsNotNone(run.frame(kp.B_ACK))
        run.parser.header = H
        stream = kp.data_stream(data, H) + kp.b_data(len(data), kp.crc16(data), H) + kp.b_end(kp.crc16(data), H)
        cut = len(stream) - 6 - 5  # inside the b_data
        run.send(stream[:cut])
        run.read(1.5)
        run.send(stream[cut:])
        rc, errors = run.finish(30)
        self.assertEqual(rc, 0, errors)
        self.assertEqual(run.file("AHEAD.BIN"), data)

    def test_a_flood_of_announcements_places_the_file_once(self):
        run = self.receiver()
        run.send(init_frame("AGAIN.BIN"))
        self.assertIsNotNone(run.frame(kp.B_ACK))
        # Two hundred more, under the data header byte: each places the file
        # anew, continuing the same partial; each b_ack drops what has come
        # meanwhile, as any frame the receiver sends does.
        run.parser.header = H
        run.send(init_frame("AGAIN.BIN", header=H) * 200)
        # Then the file, served as a sender would: how many announcements
        # the receiver takes, and what each b_ack's flush cuts away (of the
        # announcements or of the stream), is the host's timing.  Every b_ack
        # of an announcement is followed by the stream from its offset, every
        # b_nak by its b_return and the stream from there, until the b_ack
        # of the whole file.
        while True:
            answer = run.until(lambda e: e.kind == "ctrl_x" or (e.kind == "frame" and e.type in (kp.B_ACK, kp.B_NAK)),
                               kp.EVENT_TIMEOUT)
            if answer is None or answer.kind == "ctrl_x":
                break
            if answer.type == kp.B_ACK:
                offset = answer.fields["ack_offset"]
                if offset == len(DATA):
                    break
                run.send(stream_from(DATA, offset))
            else:
                offset = answer.fields["nak_offset"]
                run.send(kp.b_return(offset, H) + stream_from(DATA, offset))
        placed = [e for e in run.events if e.kind == "frame" and e.type == kp.B_ACK and e.fields["ack_offset"] == 0]
        self.assertGreater(len(placed), 1, "the announcements after the first were answered too")
        rc, errors = run.finish(kp.EVENT_TIMEOUT)
        self.assertEqual(rc, 0, errors)
        self.assertEqual(run.files(), ["AGAIN.BIN"])
        self.assertEqual(run.file("AGAIN.BIN"), DATA)

    def test_a_sender_that_starts_over_and_over_leaves_few_files(self):
        # After each b_ack a new announcement: under a new name with no
        # data, or under one name with another size after a block (the
        # partial then cannot belong and is kept aside).  A few restarts
        # are taken; partials that got nothing are not left behind.
        block = kp.data_stream(DATA[:1024], H) + kp.b_data(1024, kp.crc16(DATA[:1024]), H)
        cases = (("new names", lambda k: init_frame(f"N{k}.BIN", header=H), [], 1),
                 ("one name, another size", lambda k: block + init_frame("N0.BIN", len(DATA) + k, header=H),
                  ["N0.BAD", "N0.BAD.1", "N0.BAD.2", "N0.BAD.3"], 4))
        for label, restart, left, most in cases:
            with self.subTest(label):
                run = self.receiver()
                run.send(init_frame("N0.BIN"))
                began, k = time.monotonic(), 0
                while run.proc.poll() is None and time.monotonic() - began < 20:
                    if run.frame(kp.B_ACK, 10) is None:
                        break
                    run.parser.header = H
                    k += 1
                    run.send(restart(k))
                rc, errors = run.finish(kp.EVENT_TIMEOUT)
                self.assertEqual(rc, 1, errors)
                self.assertIn("Error: the sender started over 4 times", errors)
                self.assertLess(run.ended - began, 15, errors)
                self.assertLessEqual(len(run.files()), most, run.files()[:10])
                if notes_kept(run.work):
                    self.assertEqual(run.files(), left)

    def test_a_flood_of_garbage_ends_within_the_resend_deadline(self):
        run = self.receiver()
        run.send(init_frame("FLOOD.BIN"))
        self.assertIsNotNone(run.frame(kp.B_ACK))
        rng = random.Random(4)
        flooded = time.monotonic()
        # Frames of every type with bad checks and junk between, never a
        # b_return, for longer than the receiver waits for one.
        while run.proc.poll() is None and time.monotonic() - flooded < RESEND_GIVES_UP + 10:
            # No b_return or b_init: one with a good check by chance would
            # end the resend or place another file.
            type_code = rng.choice([3, 4, 5, 6, 17, 19, 21, 0, 7, 24, 255])
            junk = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
            run.send(bytes([H, type_code]) + junk)
            run.read(0.002)
        rc, errors = run.finish(kp.EVENT_TIMEOUT)
        self.assertEqual(rc, 1, errors)
        self.assertLess(run.ended - flooded, RESEND_GIVES_UP + 3, errors)
        self.assertTrue(errors.strip(), "a message")
        self.assertEqual(run.files(), [], "no partial: not a byte came")


if __name__ == "__main__":
    unittest.main()
