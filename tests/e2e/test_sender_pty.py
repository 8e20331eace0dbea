"""The sender on the real binary: `kestrel /tx/bbs FILE` with COM1 on a pty,
against a receiver written here that keeps to the plain protocol: "S" about
every 3 s until a b_init comes, b_ack 0 under header byte 22, then the data
stream under the announced header byte (b_header unescaped, every b_data
checked against its own count and running CRC), and b_ack for b_end."""

import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402


class PlainReceiver:
    """The receiving side, driven by the bytes read from the pty master."""

    def __init__(self, master, answer_end=True):
        self.master = master
        self.answer_end = answer_end
        self.ends = 0
        self.parser = kp.FrameParser()
        self.announced = None  # the b_init's fields
        self.data = bytearray()  # the file as received
        self.block = bytearray()
        self.crc = 0
        self.blocks = 0
        self.problems = []  # anything a good sender would not do

    def header(self):
        return self.parser.header

    def take(self, events):
        """Acts on events; returns "end" once a b_end has come."""
        outcome = None
        for e in events:
            if self.announced is None:
                if e.kind == "frame" and e.type == kp.B_INIT:
                    self.announced = e.fields
                    kp.write_all(self.master, kp.b_ack(0))
                    self.parser.header = e.fields["new_header"]
                    self.parser.can_bursts = False  # in the data stream a CAN is data
                continue
            if e.kind == "data":
                self.add(e.raw)
            elif e.kind == "frame" and e.type == kp.B_HEADER:
                self.add(bytes([self.header()]))
            elif e.kind == "frame" and e.type == kp.B_DATA:
                self.data += self.block
                self.block.clear()
                self.blocks += 1
                if (e.fields["data_offset"], e.fields["data_crc"]) != (len(self.data), self.crc):
                    self.problems.append(("b_data", e.fields, len(self.data), self.crc))
            elif e.kind == "frame" and e.type == kp.B_END:
                if e.fields["end_crc"] != self.crc or self.block:
                    self.problems.append(("b_end", e.fields, self.crc, len(self.block)))
                self.ends += 1
                if self.answer_end:
                    kp.write_all(self.master, kp.b_ack(len(self.data), self.header()))
                outcome = "end"
            else:
                self.problems.append((e.kind, e.raw))
        return outcome

    def add(self, raw):
        self.block += raw
        self.crc = kp.crc16(raw, self.crc)


class SenderOverPty(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.master, self.slave, self.path = kp.open_pty()
        self.proc = None

    def tearDown(self):
        if self.proc:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.proc.stderr.close()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        self.dir.cleanup()

    def start_sender(self, content):
        name = os.path.join(self.dir.name, "DATA.BIN")
        with open(name, "wb") as f:
            f.write(content)
        self.proc = kp.run_kestrel(["/tx/bbs", name], self.path, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def run_receiver(self, receiver, stop, timeout=120):
        """Sends "S" every 3 s (ten at most) until the b_init, then reads and
        answers until stop(receiver, outcome) is true."""
        deadline = time.monotonic() + timeout
        next_start, starts = time.monotonic(), 0
        outcome = None
        while not stop(receiver, outcome):
            self.assertLess(time.monotonic(), deadline, "the transfer did not finish")
            if receiver.announced is None and starts < 10 and time.monotonic() >= next_start:
                kp.write_all(self.master, bytes([kp.START_BYTE]))
                starts += 1
                next_start += 3.0
            outcome = receiver.take(receiver.parser.feed(kp.read_for(self.master, 0.05))) or outcome
        return outcome

    def test_file_arrives_byte_for_byte(self):
        # Every byte value, so that the header byte occurs and travels as b_header.
        content = bytes(random.Random(6).randrange(256) for _ in range(20000))
        self.start_sender(content)
        receiver = PlainReceiver(self.master)
        self.run_receiver(receiver, lambda r, outcome: outcome == "end")
        self.assertEqual(self.proc.wait(timeout=30), 0, self.proc.stderr.read())
        self.assertEqual(receiver.announced["file_name"], "DATA.BIN")
        self.assertEqual(receiver.announced["file_size"], len(content))
        self.assertEqual(receiver.problems, [])
        self.assertGreater(receiver.blocks, 1)
        self.assertEqual(bytes(receiver.data), content)

    def test_receiver_vanishing_after_the_last_block_makes_the_sender_fail(self):
        content = bytes(random.Random(7).randrange(256) for _ in range(3000))
        self.start_sender(content)
        # Silent after the last block: the sender tries b_end six times, 54
        # ticks apart, and cannot know that the file arrived.
        receiver = PlainReceiver(self.master, answer_end=False)
        self.run_receiver(receiver, lambda r, outcome: self.proc.poll() is not None, timeout=90)
        self.assertEqual(self.proc.wait(timeout=5), 1)
        self.assertEqual(bytes(receiver.data), content)
        self.assertEqual(receiver.ends, 6)


if __name__ == "__main__":
    unittest.main()
