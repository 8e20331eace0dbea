"""A peer that cannot be trusted, on a pty against the real binary (Python 3,
standard library only), for tests/e2e/test_hostile_*.py.

    run = Run(["/rx/bbs"])          # kestrel in <root>/work, the test on the master
    Run(..., terminal=True)         # its form drawn on an 80x25 pty: run.screen
    run.send(init_frame("../X"))    # any bytes; a b_init with any 14-byte name
    run.frame(kp.B_ACK)             # reads (bounded) until such a frame comes
    rc, errors = run.finish(30)     # exit status (None: killed after 30 s), stderr
    run.files(), run.outside()      # <root>/work, and anything beside it

ReceiverUnderTest and SenderUnderTest are test cases around one kestrel
side: the receiver's runs, or the sender's, up to the data phase.

Every wait is bounded.  The master is non-blocking, so a kestrel that has
stopped reading never holds the test."""

import os
import random
import fcntl
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402

H = 0x9C  # the announced header byte; never among the data below
DATA = bytes(random.Random(2).choice(b"abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(3000))
TICK = 65536 / 1193180
# A resend that never gets its b_return: six b_nak, 54 ticks each, with room.
RESEND_GIVES_UP = 6 * 54 * TICK + 5


def init_frame(name, size=len(DATA), new_header=H, header=kp.HEADER_START):
    """A b_init with any 14 bytes of name, terminated or not."""
    raw = name if isinstance(name, bytes) else name.encode("latin-1")
    fields = raw[:14].ljust(14, b"\0") + (1700000000).to_bytes(4, "little") + bytes([new_header, 0]) + \
        (size & 0xFFFFFFFF).to_bytes(4, "little")
    return kp.frame(kp.B_INIT, fields, header)


def good_stream(data=DATA, header=H, block=1024, end=True):
    out, crc = bytearray(), 0
    for at in range(0, len(data), block):
        chunk = data[at:at + block]
        crc = kp.crc16(chunk, crc)
        out += kp.data_stream(chunk, header) + kp.b_data(at + len(chunk), crc, header)
    if end:
        out += kp.b_end(crc, header)
    return bytes(out)


def stream_from(data, offset, header=H, block=1024):
    """data[offset:] in blocks closed by b_data (the CRC from 0), then b_end."""
    out, crc = bytearray(), 0
    for at in range(offset, len(data), block):
        chunk = data[at:at + block]
        crc = kp.crc16(chunk, crc)
        out += kp.data_stream(chunk, header) + kp.b_data(at + len(chunk), crc, header)
    return bytes(out + kp.b_end(crc, header))


class Run:
    """kestrel on a pty in <root>/work, the test on the pty's master."""

    def __init__(self, args, files=None, work=None, terminal=False):
        """work: run in that directory (another run's) instead of a new one;
        terminal: kestrel's standard output is a terminal that shows its form,
        and everything drawn there is kept in run.screen."""
        self.root = tempfile.mkdtemp(prefix="kestrel-hostile-")
        self.work = work or os.path.join(self.root, "work")
        if not work:
            os.mkdir(self.work)
        for name, content in (files or {}).items():
            with open(os.path.join(self.work, name), "wb") as f:
                f.write(content)
        self.master, self.slave, path = kp.open_pty()
        os.set_blocking(self.master, False)  # never held by a program that stopped reading
        self.parser = kp.FrameParser()
        self.events = []
        self.started = time.monotonic()
        self.screen = bytearray()
        self.terminal, shown_on, env = None, subprocess.DEVNULL, None
        if terminal:
            self.terminal, shown_on = os.openpty()
            fcntl.ioctl(shown_on, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            os.set_blocking(self.terminal, False)
            env = {"TERM": "xterm"}
        self.proc = kp.run_kestrel(args, path, env=env, cwd=self.work, stdin=subprocess.DEVNULL,
                                   stdout=shown_on, stderr=subprocess.PIPE)
        if terminal:
            os.close(shown_on)

    def send(self, data):
        view = memoryview(data)
        deadline = time.monotonic() + 10
        while view and time.monotonic() < deadline:
            try:
                view = view[os.write(self.master, view):]
            except BlockingIOError:
                time.sleep(0.005)

    def read(self, seconds):
        found = self.parser.feed(kp.read_for(self.master, seconds))
        while self.terminal is not None:
            try:
                drawn = os.read(self.terminal, 65536)
            except OSError:  # nothing more now (or the program has ended)
                break
            if not drawn:
                break
            self.screen += drawn
        self.events += found
        return found

    def until(self, done, timeout):
        """Reads until done(event) for some event; that event, or None (after
        timeout, or at once when the program has ended and all it wrote is read)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ended = self.proc is None or self.proc.poll() is not None
            for e in self.read(0.05):
                if done(e):
                    return e
            if ended:
                return None
        return None

    def frame(self, type_code, timeout=kp.EVENT_TIMEOUT):
        return self.until(lambda e: e.kind == "frame" and e.type == type_code, timeout)

    def start_byte(self, timeout=kp.EVENT_TIMEOUT):
        return self.until(lambda e: e.kind == "data" and kp.START_BYTE in e.raw, timeout)

    def finish(self, timeout):
        """Exit status (None when it did not end in time; it is killed) and stderr."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < deadline:
            self.read(0.05)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            rc = None
        else:
            rc = self.proc.returncode
        self.ended = time.monotonic()
        errors = self.proc.stderr.read().decode("utf-8", "replace")
        self.proc.stderr.close()
        return rc, errors

    def files(self):
        return sorted(os.listdir(self.work))

    def file(self, name):
        with open(os.path.join(self.work, name), "rb") as f:
            return f.read()

    def outside(self):
        return sorted(set(os.listdir(self.root)) - {"work"})

    def serve(self, name, data, header=H, timeout=30):
        """A sender that keeps to the protocol: announces, streams from the
        b_ack's offset, answers each b_nak with b_return and the stream from
        there, until the last b_ack.  -> (first ack offset, b_nak offsets,
        last ack offset or None)"""
        self.send(init_frame(name, len(data), new_header=header))
        ack = self.until(lambda e: e.kind == "ctrl_x" or (e.kind == "frame" and e.type == kp.B_ACK), timeout)
        if ack is None or ack.kind == "ctrl_x":  # refused
            return None, [], None
        first = ack.fields["ack_offset"]
        self.parser.header = header
        self.send(stream_from(data, first, header))
        naks = []
        while True:
            e = self.until(lambda e: e.kind in ("frame", "ctrl_x") and (e.kind == "ctrl_x" or e.type in (kp.B_ACK, kp.B_NAK)),
                           timeout)
            if e is None or e.kind == "ctrl_x":
                return first, naks, None
            if e.type == kp.B_ACK:
                return first, naks, e.fields["ack_offset"]
            naks.append(e.fields["nak_offset"])
            self.send(kp.b_return(naks[-1], header) + stream_from(data, naks[-1], header))

    def cans(self):
        return sum(len(e.raw) for e in self.events if e.kind == "ctrl_x")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)
        if self.terminal is not None:
            os.close(self.terminal)
        shutil.rmtree(self.root, ignore_errors=True)


class ReceiverUnderTest(unittest.TestCase):
    """A kestrel receiving, against a sender that sends what it likes; after
    each run nothing may lie beside its directory."""

    def setUp(self):
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            self.assertEqual(run.outside(), [], "nothing written beside the current directory")
            run.close()

    def receiver(self, args=("/rx/bbs",), files=None):
        run = Run(list(args), files)
        self.runs.append(run)
        self.assertIsNotNone(run.start_byte(), "no 'S' from the receiver")
        return run

    def transfer(self, init, stream=None):
        """b_init, then on its b_ack the stream; exit status and stderr."""
        run = self.receiver()
        run.send(init)
        ack = run.until(lambda e: e.kind in ("frame", "ctrl_x"), 10)
        if ack is not None and ack.kind == "frame" and ack.type == kp.B_ACK:
            run.parser.header = H
            run.send(good_stream() if stream is None else stream)
        return run, run.finish(30)

    def ack_then(self, run, data, then=None, init=None):
        run.send(init or init_frame("C.BIN"))
        self.assertIsNotNone(run.frame(kp.B_ACK))
        run.parser.header = H
        run.send(data)
        if then is not None:
            self.assertIsNotNone(run.frame(kp.B_NAK), "a b_nak for the bad block")
            run.send(then)


class SenderUnderTest(unittest.TestCase):
    """A kestrel sending CONTENT as SEND.BIN, against a receiver that answers
    what it likes."""

    CONTENT = bytes(random.Random(8).choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(20_000))

    def setUp(self):
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.close()

    def sender(self, options="/tx/bbs", content=None):
        self.run_ = Run([options, "SEND.BIN"], {"SEND.BIN": self.CONTENT if content is None else content})
        self.runs.append(self.run_)
        return self.run_

    def announced(self):
        """'S' (every 3 s, after the sender's second of silence) until the b_init."""
        run = self.run_
        deadline = time.monotonic() + kp.EVENT_TIMEOUT
        next_start = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            if time.monotonic() >= next_start:
                run.send(bytes([kp.START_BYTE]))
                next_start += 3
            for e in run.read(0.05):
                if e.kind == "frame" and e.type == kp.B_INIT:
                    return e.fields
        self.fail("no b_init")

    def in_data_phase(self, ack_offset=0):
        init = self.announced()
        self.run_.send(kp.b_ack(ack_offset))
        self.run_.parser.header = init["new_header"]
        self.run_.parser.can_bursts = False
        return init["new_header"]

    def data_seen(self, nbytes, timeout=kp.EVENT_TIMEOUT):
        got = self.run_.until(lambda e: self.data_bytes() >= nbytes, timeout)
        self.assertIsNotNone(got, "the data stream did not flow")

    def data_bytes(self):
        """Data bytes the sender has sent (each b_header counts as one)."""
        return sum(len(e.raw) if e.kind == "data" else 1 for e in self.run_.events
                   if e.kind == "data" or (e.kind == "frame" and e.type == kp.B_HEADER))

    def frames_sent(self, type_code):
        return [e for e in self.run_.events if e.kind == "frame" and e.type == type_code]
