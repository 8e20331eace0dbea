"""The receiver on the real binary: `kestrel /rx/bbs` with COM1 on a pty, in
a scratch directory, against a sender written here that keeps to the plain
protocol: it waits for "S", announces the file with b_init under header byte
22 (six tries, about 3 s each), streams from the b_ack's offset in blocks of
512 bytes growing by 256 up to 4096, each closed by b_data with the running
CRC, serves b_nak with b_return and half the block size, holds still between
b_xoff and b_xon, and ends with b_end.

A pty carries bytes as fast as they are written, and the receiver would only
take them as fast as a serial line brings them, so the sender paces its data
stream like a fast line (20 kB/s).

A whole file arrives byte for byte; a sender that stops in the middle leaves
only the partial file NAME.BAD, which the next run continues from its length
(its b_ack says so) to a file identical to the original; and so does a
receiver killed in the middle."""

import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from collections import deque

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402

NAME = "REPORT.DAT"
BAD = "REPORT.BAD"
NEW_HEADER = 0x7E
TICK = 65536 / 1193180
LINE_RATE = 20_000  # bytes a second


class PlainSender:
    """The sending side, on the pty master."""

    def __init__(self, master, name, content, file_time=1700000000):
        self.master = master
        self.name = name
        self.content = content
        self.file_time = file_time
        self.parser = kp.FrameParser()
        self.events = []  # everything the receiver sent
        self.unread = deque()  # events not yet acted on
        self.acks = []
        self.naks = []
        self.stop_at = None  # go silent once this much has been sent
        self.paced_from = None
        self.paced_bytes = 0

    def write(self, data):
        """On the line at LINE_RATE."""
        if self.paced_from is None:
            self.paced_from = time.monotonic()
        kp.write_all(self.master, data)
        self.paced_bytes += len(data)
        ahead = self.paced_bytes / LINE_RATE - (time.monotonic() - self.paced_from)
        if ahead > 0:
            time.sleep(ahead)

    # --- reading --------------------------------------------------------------
    def next_event(self, timeout):
        """The next event, waiting up to timeout seconds for one; else None."""
        if not self.unread:
            ready, _, _ = select.select([self.master], [], [], timeout)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                events = self.parser.feed(chunk)
                self.events += events
                self.unread.extend(events)
        return self.unread.popleft() if self.unread else None

    def wait_frame(self, seconds, starts_too=False):
        """The first good frame (or ctrl_x) within seconds, else None."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0 and not self.unread:
                return None
            e = self.next_event(min(0.05, max(0.0, left)))
            if e is None:
                continue
            if e.kind in ("frame", "ctrl_x"):
                return e
            if starts_too and e.kind == "data" and kp.START_BYTE in e.raw:
                return e

    # --- the steps of a send --------------------------------------------------
    def wait_for_start(self, seconds=45):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            e = self.wait_frame(deadline - time.monotonic(), starts_too=True)
            if e is not None and e.kind == "data":
                return True
        return False

    def announce(self):
        for _ in range(6):
            kp.write_all(self.master, kp.b_init(self.name, len(self.content), NEW_HEADER, self.file_time))
            e = self.wait_frame(54 * TICK)
            if e is not None and e.kind == "frame" and e.type == kp.B_ACK:
                self.acks.append(e.fields["ack_offset"])
                self.parser.header = NEW_HEADER
                return e.fields["ack_offset"]
            if e is not None and e.kind == "ctrl_x":
                return None
        return None

    def send(self):
        """A whole send; "done", "refused", "stopped" or "no answer"."""
        if not self.wait_for_start():
            return "no start"
        offset = self.announce()
        if offset is None:
            return "refused"
        header = NEW_HEADER
        block, last_block = 512, 512
        crc = 0
        while True:
            # The block loop.
            while offset < len(self.content):
                size = min(block, len(self.content) - offset)
                data = self.content[offset:offset + size]
                sent = 0
                resend = False
                while sent < size:
                    if self.stop_at is not None and offset + sent >= self.stop_at:
                        return "stopped"
                    piece = data[sent:sent + 256]
                    self.write(kp.data_stream(piece, header))
                    crc = kp.crc16(piece, crc)
                    sent += len(piece)
                    answer = self.serve(header)
                    if answer is not None:  # a b_nak: resend from its offset
                        if last_block <= 32:
                            return "too much errors"
                        offset = answer
                        last_block //= 2
                        block = last_block
                        crc = 0
                        kp.write_all(self.master, kp.b_return(offset, header))
                        resend = True
                        break
                if resend:
                    continue
                offset += size
                self.write(kp.b_data(offset, crc, header))
                last_block = block
                block = min(block + 256, 4096)
            # The end phase.
            for _ in range(6):
                kp.write_all(self.master, kp.b_end(crc, header))
                e = self.wait_frame(54 * TICK)
                if e is not None and e.kind == "frame" and e.type == kp.B_ACK:
                    self.acks.append(e.fields["ack_offset"])
                    return "done"
                if e is not None and e.kind == "frame" and e.type == kp.B_NAK:
                    offset = e.fields["nak_offset"]
                    self.naks.append(offset)
                    crc = 0
                    kp.write_all(self.master, kp.b_return(offset, header))
                    break
            else:
                return "no answer"

    def serve(self, header):
        """What came between data bytes: a pause is held out here; a b_nak
        gives its offset."""
        while True:
            e = self.next_event(0)
            if e is None:
                return None
            if e.kind == "frame" and e.type == kp.B_NAK:
                self.naks.append(e.fields["nak_offset"])
                return e.fields["nak_offset"]
            if e.kind == "frame" and e.type == kp.B_XOFF:
                while True:
                    f = self.wait_frame(270 * TICK)
                    if f is None or (f.kind == "frame" and f.type == kp.B_XON):
                        break
                    if f.kind == "frame" and f.type == kp.B_NAK:
                        raise AssertionError("b_nak while paused")


class ReceiverOverPty(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.procs = []
        self.fds = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()
        for fd in self.fds:
            try:
                os.close(fd)
            except OSError:
                pass
        self.dir.cleanup()

    def start_receiver(self):
        master, slave, path = kp.open_pty()
        self.fds += [master, slave]
        proc = kp.run_kestrel(["/rx/bbs"], path, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, cwd=self.dir.name)
        self.procs.append(proc)
        return proc, master

    def files(self):
        return sorted(os.listdir(self.dir.name))

    def read(self, name):
        with open(os.path.join(self.dir.name, name), "rb") as f:
            return f.read()

    def receive(self, content, stop_at=None):
        proc, master = self.start_receiver()
        sender = PlainSender(master, NAME, content)
        sender.stop_at = stop_at
        outcome = sender.send()
        return proc, sender, outcome

    def test_file_arrives_byte_for_byte(self):
        # Every byte value, so that the header byte travels as b_header.
        content = random.Random(11).randbytes(100_000)
        proc, sender, outcome = self.receive(content)
        self.assertEqual(outcome, "done")
        self.assertEqual(proc.wait(timeout=30), 0, proc.stderr.read())
        self.assertEqual(sender.acks, [0, len(content)])
        self.assertEqual(self.files(), [NAME])
        self.assertEqual(self.read(NAME), content)

    def test_interrupted_receive_is_resumed_to_an_identical_file(self):
        content = random.Random(12).randbytes(80_000)
        proc, sender, outcome = self.receive(content, stop_at=50_000)
        self.assertEqual(outcome, "stopped")
        # The receiver waits about 15 s for the next byte, then gives up.
        self.assertEqual(proc.wait(timeout=60), 1)
        self.assertEqual(self.files(), [BAD])
        partial = self.read(BAD)
        self.assertGreater(len(partial), 0)
        self.assertEqual(partial, content[:len(partial)])

        proc, sender, outcome = self.receive(content)
        self.assertEqual(outcome, "done")
        self.assertEqual(proc.wait(timeout=30), 0, proc.stderr.read())
        self.assertEqual(sender.acks[0], len(partial) - min(len(partial), 4096))  # its tail is compared
        self.assertEqual(self.files(), [NAME])
        self.assertEqual(self.read(NAME), content)

    def test_killed_receiver_leaves_only_the_partial(self):
        content = random.Random(13).randbytes(80_000)
        proc, master = self.start_receiver()
        sender = PlainSender(master, NAME, content)
        sender.stop_at = 50_000
        self.assertEqual(sender.send(), "stopped")
        time.sleep(0.5)
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=10)
        self.assertEqual(self.files(), [BAD])
        partial = self.read(BAD)
        self.assertEqual(partial, content[:len(partial)])

        proc, sender, outcome = self.receive(content)
        self.assertEqual(outcome, "done")
        self.assertEqual(proc.wait(timeout=30), 0, proc.stderr.read())
        self.assertEqual(sender.acks[0], len(partial) - min(len(partial), 4096))  # its tail is compared
        self.assertEqual(self.read(NAME), content)
        self.assertEqual(self.files(), [NAME])


if __name__ == "__main__":
    unittest.main()
