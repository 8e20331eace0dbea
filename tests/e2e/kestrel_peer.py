"""A scripted peer for end-to-end tests of kestrel (Python 3, standard library only).

Wire format
    HEADER_START (22), CAN (24), START_BYTE (0x53, 'S'), CTRL_X (six CANs).
    Frame types B_RETURN 1, B_INIT 2, B_END 3, B_HEADER 4, B_DATA 5, B_ACK 6,
    B_XON 17, B_XOFF 19, B_NAK 21; FRAME_NAMES maps code -> "b_ack" etc.;
    FRAME_LENGTHS maps code -> bytes before the check; BAD_CHECK_CODES maps
    code -> the receiver's bad-check result (-2 .. -10).

    crc16(data, crc=0) -> int
        CRC-16/XMODEM over data (bytes or an iterable of ints), continuing crc.
    with_check(frame_bytes) -> bytes
        The frame followed by its check, high byte first.

Building frames (all take header=HEADER_START; offsets and CRCs are ints)
    b_return(offset), b_ack(offset), b_nak(offset), b_xoff(offset),
    b_data(offset, crc), b_end(crc), b_header(), b_xon(),
    b_init(name, size, new_header, time=0)
        -> bytes on the line, check included.
    frame(type, fields: bytes, header) -> bytes   (any type code, raw fields)
    data_stream(data, header) -> bytes
        Data bytes as the sender puts them on the line: every byte equal to
        the header byte travels as a b_header frame.

Parsing
    Event: .kind is one of
        "frame"  a good frame: .type, .name, .fields (dict), .raw
        "bad"    a frame with a wrong check: .type, .name, .code, .raw
        "ctrl_x" four or more CANs in a row, or a header byte and three CANs: .raw
                 (CANs that go on after it, in the same or a later feed, belong
                 to it and give no further event)
        "junk"   a header byte followed by a type byte that is no frame type: .raw
        "data"   bytes outside frames (the start byte, raw data): .raw
    Field names: ack_offset, nak_offset, return_offset, xoff_offset,
    data_offset, data_crc, end_crc, neg_header, file_name (str), file_time,
    new_header, file_size.
    FrameParser(header=HEADER_START, can_bursts=True)
        .feed(data) -> list of Events completed by data (incomplete input is
        kept for the next feed); .header may be changed between feeds.
        With can_bursts=False CANs are plain data (the data stream).
        .pending -> bytes kept back for want of more input.
    parse(data, header=HEADER_START) -> list of Events of a complete byte string.

Lines and processes
    open_pty() -> (master_fd, slave_fd, slave_path), both ends in raw mode.
        Keep slave_fd open while the program under test starts, so that the
        pty stays up between its opens and closes.
    read_for(fd, timeout) -> bytes
        Whatever arrives on fd within timeout seconds (stops early at EOF/EIO).
    read_until(fd, parser, done, timeout) -> list of Events
        Reads and parses until done(events) is true or timeout passes.
    ask_as_a_receiver(fd, proc, bound=EVENT_TIMEOUT) -> bytes
        'S' about every 3 s until proc ends; what came back meanwhile.
    write_all(fd, data)
    build_path(name) -> str     A program in the build dir (env KESTREL_BUILD).
    run_kestrel(args, com1, env=None, program="kestrel", **popen) -> Popen
        Starts build_path(program) with args and KESTREL_COM1=com1 (the pty
        slave path); stdin, stdout and stderr default to pipes.
    ProgramsCase: a unittest.TestCase with a scratch directory (.dir) and
        .folder(name) -> a directory in it, made if need be; the programs
        put in .procs are killed if still running and reaped after each test.
"""

import dataclasses
import errno
import os
import select
import subprocess
import tempfile
import time
import tty
import unittest

# The longest one step of a program under test (its start-up, opening its
# line, its next frame) is given: what a loaded 2-core machine needs, far
# more than a quiet one takes.  A test waits for the event, never this long
# when things go right.
EVENT_TIMEOUT = 60

HEADER_START = 22
CAN = 24
START_BYTE = 0x53
CTRL_X = bytes([CAN] * 6)

B_RETURN, B_INIT, B_END, B_HEADER, B_DATA, B_ACK, B_XON, B_XOFF, B_NAK = 1, 2, 3, 4, 5, 6, 17, 19, 21

FRAME_NAMES = {
    B_RETURN: "b_return", B_INIT: "b_init", B_END: "b_end", B_HEADER: "b_header",
    B_DATA: "b_data", B_ACK: "b_ack", B_XON: "b_xon", B_XOFF: "b_xoff", B_NAK: "b_nak",
}
FRAME_LENGTHS = {
    B_RETURN: 6, B_INIT: 26, B_END: 4, B_HEADER: 3, B_DATA: 8,
    B_ACK: 6, B_XON: 3, B_XOFF: 6, B_NAK: 6,
}
BAD_CHECK_CODES = {
    B_INIT: -2, B_DATA: -3, B_NAK: -4, B_HEADER: -5, B_ACK: -6,
    B_END: -7, B_RETURN: -8, B_XOFF: -9, B_XON: -10,
}
_OFFSET_FIELD = {B_ACK: "ack_offset", B_NAK: "nak_offset", B_RETURN: "return_offset", B_XOFF: "xoff_offset"}


def _make_table():
    table = []
    for i in range(256):
        reg = i << 8
        for _ in range(8):
            reg = ((reg << 1) ^ 0x1021) if reg & 0x8000 else (reg << 1)
        table.append(reg & 0xFFFF)
    return table


_CRC_TABLE = _make_table()


def crc16(data, crc=0):
    for byte in data:
        crc = (_CRC_TABLE[((crc >> 8) ^ byte) & 0xFF] ^ (crc << 8)) & 0xFFFF
    return crc


def with_check(frame_bytes):
    check = crc16(frame_bytes)
    return bytes(frame_bytes) + bytes([check >> 8, check & 0xFF])


def _u32(value):
    return (value & 0xFFFFFFFF).to_bytes(4, "little")


def _u16(value):
    return (value & 0xFFFF).to_bytes(2, "little")


def frame(type_code, fields=b"", header=HEADER_START):
    return with_check(bytes([header, type_code]) + bytes(fields))


def b_return(offset, header=HEADER_START):
    return frame(B_RETURN, _u32(offset), header)


def b_ack(offset, header=HEADER_START):
    return frame(B_ACK, _u32(offset), header)


def b_nak(offset, header=HEADER_START):
    return frame(B_NAK, _u32(offset), header)


def b_xoff(offset, header=HEADER_START):
    return frame(B_XOFF, _u32(offset), header)


def b_data(offset, crc, header=HEADER_START):
    return frame(B_DATA, _u32(offset) + _u16(crc), header)


def b_end(crc, header=HEADER_START):
    return frame(B_END, _u16(crc), header)


def b_header(header=HEADER_START):
    return frame(B_HEADER, bytes([(256 - header) % 256]), header)


def b_xon(header=HEADER_START):
    return frame(B_XON, bytes([(256 - header) % 256]), header)


def b_init(name, size, new_header, time=0, header=HEADER_START):
    encoded = name.encode("latin-1") if isinstance(name, str) else bytes(name)
    if len(encoded) > 13:
        raise ValueError("a file name holds at most 13 characters")
    fields = encoded.ljust(14, b"\0") + _u32(time) + bytes([new_header, 0]) + _u32(size)
    return frame(B_INIT, fields, header)


def data_stream(data, header):
    out = bytearray()
    for byte in data:
        out += b_header(header) if byte == header else bytes([byte])
    return bytes(out)


@dataclasses.dataclass
class Event:
    kind: str
    raw: bytes = b""
    type: int = None
    name: str = None
    fields: dict = None
    code: int = None


def _fields_of(type_code, body):
    """The named fields of a frame's bytes after the type byte."""
    if type_code in _OFFSET_FIELD:
        return {_OFFSET_FIELD[type_code]: int.from_bytes(body[0:4], "little")}
    if type_code == B_DATA:
        return {"data_offset": int.from_bytes(body[0:4], "little"),
                "data_crc": int.from_bytes(body[4:6], "little")}
    if type_code == B_END:
        return {"end_crc": int.from_bytes(body[0:2], "little")}
    if type_code in (B_HEADER, B_XON):
        return {"neg_header": body[0]}
    name = body[0:14].split(b"\0", 1)[0].decode("latin-1")
    return {"file_name": name, "file_time": int.from_bytes(body[14:18], "little"),
            "new_header": body[18], "file_size": int.from_bytes(body[20:24], "little")}


class FrameParser:
    def __init__(self, header=HEADER_START, can_bursts=True):
        self.header = header
        self.can_bursts = can_bursts
        self._buf = bytearray()
        self._in_burst = False  # CANs that go on after a recognised burst belong to it

    @property
    def pending(self):
        return bytes(self._buf)

    def feed(self, data):
        self._buf += data
        events = []
        while self._buf:
            event = self._next()
            if event is None:
                break
            if event.kind == "_more":
                # CANs going on after a burst: part of it, reported once.
                if events and events[-1].kind == "ctrl_x":
                    events[-1].raw += event.raw
            elif events and event.kind == "data" and events[-1].kind == "data":
                events[-1].raw += event.raw
            else:
                events.append(event)
        return events

    def _take(self, n):
        taken = bytes(self._buf[:n])
        del self._buf[:n]
        return taken

    def _next(self):
        buf = self._buf
        first = buf[0]
        if self.can_bursts and first == CAN:
            run = 0
            while run < len(buf) and buf[run] == CAN:
                run += 1
            if self._in_burst:
                return Event("_more", self._take(run))
            if run >= 4:
                self._in_burst = True
                return Event("ctrl_x", self._take(run))
            if run == len(buf):
                return None  # a run that may still grow
            return Event("data", self._take(run))
        self._in_burst = False
        if first != self.header:
            end = 1
            while end < len(buf) and buf[end] != self.header and not (self.can_bursts and buf[end] == CAN):
                end += 1
            return Event("data", self._take(end))
        if len(buf) < 2:
            return None
        type_code = buf[1]
        if self.can_bursts and type_code == CAN:
            if len(buf) < 4:
                return None
            if buf[2] == CAN and buf[3] == CAN:
                self._in_burst = True
                return Event("ctrl_x", self._take(4))
            return Event("data", self._take(1))
        if type_code not in FRAME_LENGTHS:
            return Event("junk", self._take(2))
        length = FRAME_LENGTHS[type_code]
        if len(buf) < length + 2:
            return None
        raw = self._take(length + 2)
        name = FRAME_NAMES[type_code]
        if with_check(raw[:length]) != raw:
            return Event("bad", raw, type_code, name, code=BAD_CHECK_CODES[type_code])
        return Event("frame", raw, type_code, name, _fields_of(type_code, raw[2:length]))


def parse(data, header=HEADER_START):
    return FrameParser(header).feed(data)


def open_pty():
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


def read_for(fd, timeout):
    deadline = time.monotonic() + timeout
    out = bytearray()
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return bytes(out)
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            return bytes(out)
        try:
            chunk = os.read(fd, 4096)
        except OSError as e:
            if e.errno == errno.EIO:  # the other end of the pty is closed
                return bytes(out)
            raise
        if not chunk:
            return bytes(out)
        out += chunk


def read_until(fd, parser, done, timeout):
    deadline = time.monotonic() + timeout
    events = []
    while not done(events):
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([fd], [], [], min(left, 0.05))
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError as e:
            if e.errno == errno.EIO:
                break
            raise
        if not chunk:
            break
        events += parser.feed(chunk)
    return events


def ask_as_a_receiver(fd, proc, bound=EVENT_TIMEOUT):
    """Sends 'S' on fd about every 3 s, as a receiver asks for a file, until
    proc has ended (at most bound seconds); returns what came back."""
    deadline = time.monotonic() + bound
    out = bytearray()
    try:
        while proc.poll() is None and time.monotonic() < deadline:
            write_all(fd, bytes([START_BYTE]))
            asked = time.monotonic()
            while proc.poll() is None and time.monotonic() - asked < 3.0:
                out += read_for(fd, 0.1)
        out += read_for(fd, 0.2)
    except OSError:  # a socket whose other end has gone
        pass
    return bytes(out)


def write_all(fd, data):
    view = memoryview(bytes(data))
    while view:
        written = os.write(fd, view)
        view = view[written:]


def build_path(name):
    build = os.environ.get("KESTREL_BUILD")
    if not build:
        raise RuntimeError("KESTREL_BUILD must name the build directory")
    return os.path.join(build, name)


def preload_env(library, **variables):
    """An environment that preloads a test shim into kestrel.  A sanitized
    build insists on its runtime coming first among the preloads: let it
    come second."""
    env = {"LD_PRELOAD": library, **variables}
    asan = os.environ.get("ASAN_OPTIONS")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    return env


def run_kestrel(args, com1, env=None, program="kestrel", **popen):
    full_env = dict(os.environ)
    full_env.update(env or {})
    full_env["KESTREL_COM1"] = com1
    for stream in ("stdin", "stdout", "stderr"):
        popen.setdefault(stream, subprocess.PIPE)
    return subprocess.Popen([build_path(program)] + list(args), env=full_env, **popen)


class ProgramsCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.communicate()
        self.dir.cleanup()

    def folder(self, name):
        path = os.path.join(self.dir.name, name)
        os.makedirs(path, exist_ok=True)
        return path
