"""Scripted peers that keep to the original protocol to the letter, flaws
included, for checking that kestrel still works with such a peer on the
other end of the cable (Python 3, standard library only).

LiteralReceiver: asks with "S", answers the b_init with b_ack 0, takes the
    data stream byte by byte, checks each b_data and the b_end against its
    running CRC, and asks for resends with b_nak, counting any frame other
    than b_return as a failed attempt.  It pauses the sender the original
    way: once its ring is nearly full it sends b_xoff, and while paused its
    receive interrupt drops every byte that still reaches it and answers
    each with another b_xoff.  Its ring fills when its disk is slow: at the
    given file offsets it stops taking bytes from the ring for a while
    (`stall`), then pauses, keeps the disk busy a little longer (`busy`)
    while the sender's bytes in flight arrive, drains the ring and sends
    b_xon.  With reader_rate (bytes a second) its program takes bytes from
    the ring slower than the line brings them (a slow reader): the ring then
    fills on its own, b_xoff goes out once more than 15872 bytes wait after a
    stored data byte, wherever the ring ends (inside a frame too), and b_xon
    from the drain test after a stored data byte, as the original does, and
    also where the ring drains inside a frame or right after one (there the
    original would wait for bytes its interrupt drops; it leaves that open);
    a b_nak sent while paused can never hear its b_return.  With answer_end=False it takes the b_end and answers
    nothing (a receiver that vanishes after the last block).  With
    reject_every=N it takes every Nth good b_data as bad and asks for it
    again (a line that damages one block in N, the same every run).

LiteralSender: waits for "S", announces with b_init, streams blocks of 256
    bytes growing by 256 up to 4096 (the sizes for an unknown line speed),
    looks at one pending byte after each data byte, and acts on b_xoff,
    b_nak and the Ctrl-X burst.  It fails with "Xoff time out" at the sixth
    b_xoff since the last b_xon, repeats of one pause included, fails any
    other frame while paused with "Block ? after xoff", and drops the input
    that is waiting whenever it sends a frame other than b_xoff (before the
    frame's check bytes).

Both write to the line as a UART does, never more than 32 bytes ahead of
the wire (TIOCOUTQ, and by the time at their end's speed, whatever the
cable has read ahead), so that what is "in flight" is what a real line
has; and a frame's input is dropped at the moment a PC drops it, when the
wire is two byte times from the end of the frame's fields (its UART takes
a byte when the one before it goes), with all that had arrived by then:
what the cable hands over a little later, or this process reads late,
included.
Each run() returns a Result: .message (None on success, else the original's
message), .data (the file as received / the offset acknowledged), and the
frames each way in .sent and .received.
"""

import dataclasses
import fcntl
import os
import select
import struct
import termios
import time
import tty

import kestrel_peer as kp

TICK = 65536 / 1193180  # one BIOS timer tick, about 55 ms
QUEUE_LIMIT = 32  # bytes a UART-like writer keeps queued at most
B_XOFF_MARK = 15872
# How long after a flush the cable may still hand over bytes that had arrived
# before it (it hands over every 2 ms, later on a busy machine).
FLUSH_LATE_S = 0.05


def pauses_of(result):
    """The b_xoff frames received, grouped by pause (up to the next b_xon or
    resend): a list of lists of arrival times."""
    pauses, current = [], None
    for name, at in zip(result.received, result.received_at):
        if name == "b_xoff":
            if current is None:
                current = []
                pauses.append(current)
            current.append(at)
        elif name in ("b_xon", "b_nak"):
            current = None
    return pauses


class Failed(Exception):
    """The peer gives up with the original's message."""


@dataclasses.dataclass
class Result:
    message: str = None
    data: bytes = b""
    ack_offset: int = None
    sent: list = dataclasses.field(default_factory=list)
    received: list = dataclasses.field(default_factory=list)
    received_at: list = dataclasses.field(default_factory=list)  # monotonic time of each
    pauses: list = dataclasses.field(default_factory=list)  # b_xoff frames per pause
    offset_errors: int = 0


class Line:
    """One end of the cable: input collects in a ring; `isr`, when set, sees
    each arriving byte first and returns False to drop it."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        self.ring = bytearray()
        self.at = 0
        self.isr = None
        self.deadline = 0.0
        self.reader_rate = None  # bytes a second the program takes at most
        self.reader_credit = 0.0
        self.reader_clock = time.monotonic()
        # A byte's time at the end's speed (10 bits), and when the last byte
        # written has left the wire.
        speed = termios.tcgetattr(self.fd)[5]
        bps = next((int(n[1:]) for n in dir(termios) if n[1:].isdigit() and n.startswith("B")
                    and getattr(termios, n) == speed and int(n[1:]) > 0), 0)
        self.byte_s = 10.0 / bps if bps else 0.0
        self.free_at = 0.0
        self.flushed_at = None  # the moment of the last flush, while bytes from before it may still come
        self.kept_since_flush = 0

    def close(self):
        os.close(self.fd)

    def queued(self):
        return struct.unpack("i", fcntl.ioctl(self.fd, termios.TIOCOUTQ, b"\0\0\0\0"))[0]

    def write(self, data):
        view = memoryview(bytes(data))
        while view:
            room = min(QUEUE_LIMIT - self.queued(), self.transmitter_room())
            if room <= 0:
                time.sleep(0.0005)
                continue
            try:
                n = os.write(self.fd, view[:room])
            except BlockingIOError:
                n = 0
            self.sent_on_wire(n)
            view = view[n:]

    def transmitter_room(self):
        """How many more bytes may go: no more than 32 bytes' time ahead of
        the wire, whatever the cable has already read from its end."""
        if not self.byte_s:
            return QUEUE_LIMIT
        ahead = max(self.free_at - time.monotonic(), 0.0)
        return QUEUE_LIMIT - int(ahead / self.byte_s + 0.999)

    def sent_on_wire(self, n):
        if self.byte_s and n > 0:
            self.free_at = max(self.free_at, time.monotonic()) + n * self.byte_s

    def wait_begun(self, left):
        """Until the wire is `left` byte times from the end of what was
        written (a UART's writer returns from a byte once the one before it
        goes); -> that moment on the wire's clock."""
        moment = self.free_at - left * self.byte_s
        while self.byte_s:
            wait = moment - time.monotonic()
            if wait <= 0:
                return moment
            time.sleep(min(wait, 0.002))
        return time.monotonic()

    def poll_input(self):
        self.take_in(self.after_flush(self.read_waiting()))

    def read_waiting(self):
        """All that the pty holds now."""
        got = bytearray()
        while True:
            try:
                chunk = os.read(self.fd, 4096)
            except (BlockingIOError, OSError):
                return got
            if not chunk:
                return got
            got += chunk

    def take_in(self, chunk):
        """The receive interrupt: each byte into the ring, or to `isr`."""
        if self.isr is None:
            self.ring += chunk
        else:
            for byte in chunk:
                if self.isr(byte):
                    self.ring.append(byte)

    def after_flush(self, chunk):
        """Of the bytes handed over within a short while after a flush, those
        that cannot have arrived after its moment (more than the line can
        have carried since) had arrived before it: the flush took them, as
        it takes those in a UART, after the interrupt saw them."""
        if self.flushed_at is None or not chunk:
            return chunk
        since = time.monotonic() - self.flushed_at
        if since > FLUSH_LATE_S:
            self.flushed_at = None
            return chunk
        allowed = max(0, int(since / self.byte_s) + 1 - self.kept_since_flush)
        early = max(0, len(chunk) - allowed)
        if early and self.isr is not None:
            for byte in chunk[:early]:
                self.isr(byte)
        self.kept_since_flush += len(chunk) - early
        return chunk[early:]

    def pending(self):
        self.poll_input()
        return len(self.ring) - self.at

    def start_deadline(self, ticks):
        self.deadline = time.monotonic() + ticks * TICK

    def read_byte(self, ticks=0):
        """The next byte, or None once the deadline has passed (ticks 0 keeps
        the deadline that runs)."""
        if ticks:
            self.start_deadline(ticks)
        if self.reader_rate and self.at < len(self.ring):
            self.slow_reader_turn()
        while True:
            if self.at < len(self.ring):
                byte = self.ring[self.at]
                self.at += 1
                if self.at > 65536:
                    del self.ring[:self.at]
                    self.at = 0
                return byte
            self.poll_input()
            if self.at < len(self.ring):
                continue
            left = self.deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([self.fd], [], [], min(left, 0.005))

    def slow_reader_turn(self):
        """A slow program's time for one byte; the line goes on meanwhile
        (the interrupt takes what arrives)."""
        while True:
            now = time.monotonic()
            # A program that waited for input has no time saved up for later.
            self.reader_credit = min(self.reader_credit + (now - self.reader_clock) * self.reader_rate, 16.0)
            self.reader_clock = now
            if self.reader_credit >= 1.0:
                self.reader_credit -= 1.0
                return
            self.poll_input()
            time.sleep(min(0.002, (1.0 - self.reader_credit) / self.reader_rate))

    def flush(self, moment=None):
        """flush_rx at `moment` on the wire's clock (default now): the ring
        goes, with every byte that had arrived by then, those that the cable
        or the pty still holds included; a byte that may have come later
        stays, however late this runs."""
        if not self.byte_s or moment is None:
            self.flushed_at = None
            self.poll_input()
            del self.ring[:]
            self.at = 0
            return
        self.flushed_at = None
        waiting = self.read_waiting()
        del self.ring[:]
        self.at = 0
        self.flushed_at, self.kept_since_flush = moment, 0
        self.take_in(self.after_flush(waiting))

    def wait_quiet(self, ticks, bound=10.0):
        """Drops input until the line has been silent for `ticks` ticks."""
        end = time.monotonic() + bound
        quiet_since = time.monotonic()
        while time.monotonic() < end:
            if self.pending():
                self.flush()
                quiet_since = time.monotonic()
            elif time.monotonic() - quiet_since > ticks * TICK:
                return
            time.sleep(0.005)


class Peer:
    """What both sides share: the header byte, frames sent and received."""

    def __init__(self, line):
        self.line = line
        self.header = kp.HEADER_START
        self.result = Result()

    def send_frame(self, frame_bytes, name):
        """Every frame but b_xoff drops the waiting input before its check."""
        self.result.sent.append(name)
        if name == "b_xoff":
            self.line.write(frame_bytes)
            return
        self.line.write(frame_bytes[:-2])
        self.line.flush(self.line.wait_begun(2))
        self.line.write(frame_bytes[-2:])

    def check_ctrl_x_run(self, count):
        self.line.start_deadline(4)
        for _ in range(count):
            byte = self.line.read_byte(0)
            if byte != kp.CAN:
                return False, byte
        return True, kp.CAN

    def receive_frame(self, ticks, mode=0, first=None):
        """A frame type, a bad-check code (negative), 24 for the Ctrl-X burst
        or -1; the fields go to self.fields."""
        line = self.line
        read = (lambda: line.read_byte(mode)) if mode else (lambda: line.read_byte(0))
        last = first
        if not mode:
            line.start_deadline(ticks)
            last = 0
        while True:
            while not mode and last != self.header:
                last = line.read_byte(0)
                if last is None:
                    return -1
                if last == kp.CAN:
                    burst, last = self.check_ctrl_x_run(3)
                    if burst:
                        return 24
                    if last is None:
                        return -1
            raw = bytearray([last])
            type_code = read()
            if type_code is None:
                return -1
            if type_code == kp.CAN:
                return 24 if self.check_ctrl_x_run(2)[0] else -1
            if type_code not in kp.FRAME_LENGTHS:
                if mode:
                    return -1
                last = 0
                continue
            raw.append(type_code)
            for _ in range(kp.FRAME_LENGTHS[type_code] - 2):
                byte = read()
                if byte is None:
                    return -1
                raw.append(byte)
            check = kp.crc16(raw)
            high = read()
            if high is None:
                return -1
            low = read()
            if low is None:
                return -1
            if (high, low) != (check >> 8, check & 0xFF):
                return kp.BAD_CHECK_CODES[type_code]
            self.fields = kp._fields_of(type_code, bytes(raw[2:]))
            self.result.received.append(kp.FRAME_NAMES[type_code])
            self.result.received_at.append(time.monotonic())
            return type_code


class LiteralReceiver(Peer):
    def __init__(self, line, pause_at=(), stall=0.3, busy=0.25, answer_end=True, reader_rate=None,
                 reject_every=0):
        super().__init__(line)
        self.reject_every = reject_every
        self.good_blocks = 0
        line.reader_rate = reader_rate
        self.answer_end = answer_end
        self.pause_at = sorted(pause_at)
        self.stall, self.busy = stall, busy
        self.data = bytearray()
        self.block = bytearray()
        self.crc = 0
        self.file_offset = 0
        self.nak_total = 0
        self.xoff_sent = False
        self.xoff_offset = 0  # a b_xoff sent before the first offset is set carries this

    def run(self):
        try:
            self.handshake()
            self.data_phase()
        except Failed as failure:
            self.result.message = str(failure)
        self.line.isr = None
        self.result.data = bytes(self.data)
        self.result.pauses = [answers[0] for answers in self.result.pauses]
        return self.result

    def handshake(self):
        self.line.wait_quiet(18)
        for _ in range(10):
            self.line.write(bytes([kp.START_BYTE]))
            r = self.receive_frame(54)
            if r == kp.B_INIT:
                self.announced = dict(self.fields)
                self.send_frame(kp.b_ack(0, self.header), "b_ack")
                self.header = self.announced["new_header"]
                return
            if r == 24:
                raise Failed("Ctrl-X abort")
        raise Failed("Error on initialize block")

    def data_phase(self):
        byte = None
        while True:
            if byte is None:
                byte = self.read_byte(270)
                if byte is None:
                    raise Failed("Time out or carrier")
            if byte == self.header:
                if self.parse_frame():
                    return
                byte = None
                continue
            if len(self.block) == 4096:
                self.request_resend()
                byte = None
                continue
            self.block.append(byte)
            self.crc = kp.crc16((byte,), self.crc)
            byte = self.flow_control()

    def read_byte(self, ticks=0):
        """read_byte, and the drain test where the original has none: a ring
        that drains while paused inside a frame, or right after one, would
        leave it waiting for bytes its interrupt drops, whatever the sender
        did; here the pause ends there too (a way the original leaves open)."""
        if self.xoff_sent and self.line.pending() == 0:
            return self.end_pause()
        return self.line.read_byte(ticks)

    def flow_control(self):
        """After a stored data byte; returns the byte that came after a b_xon."""
        if not self.xoff_sent and self.pause_at and self.file_offset + len(self.block) >= self.pause_at[0]:
            self.pause_at.pop(0)
            self.pause()
        elif not self.xoff_sent and self.line.reader_rate and self.line.pending() > B_XOFF_MARK:
            # Past the mark the pause starts, wherever the ring ends (inside
            # a frame too).
            self.start_pause()
            self.result.pauses.append(self.answers)
        elif self.xoff_sent and self.line.pending() == 0:
            return self.end_pause()
        return None

    def end_pause(self):
        """The b_xon procedure; returns the byte that came after a b_xon."""
        self.xoff_sent = False
        self.line.isr = None
        for _ in range(6):
            self.send_frame(kp.b_xon(self.header), "b_xon")
            byte = self.line.read_byte(54)
            if byte is not None:
                return byte
        raise Failed("Xoff/xon error")

    def pause(self):
        # The disk is busy: the ring fills from the line, then passes the
        # mark, wherever it ends.
        end = time.monotonic() + self.stall
        while time.monotonic() < end:
            self.line.poll_input()
            time.sleep(0.001)
        self.start_pause()
        self.result.pauses.append(self.answers)
        end = time.monotonic() + self.busy
        while time.monotonic() < end:
            self.line.poll_input()
            time.sleep(0.001)

    def start_pause(self):
        """The flag first: from then on the interrupt drops every byte that
        arrives and answers it with another b_xoff."""
        self.xoff_sent = True
        answers = self.answers = [1]

        def interrupt(byte):
            self.send_frame(kp.b_xoff(self.xoff_offset, self.header), "b_xoff")
            answers[0] += 1
            return False

        self.line.isr = interrupt
        self.xoff_offset = self.file_offset + len(self.block) + self.line.pending()
        self.send_frame(kp.b_xoff(self.xoff_offset, self.header), "b_xoff")

    def parse_frame(self):
        """True at a good b_end."""
        raw = bytearray([self.header])
        type_code = self.read_byte(0)
        if type_code is None:
            raise Failed("Time out after header")
        if type_code not in (kp.B_INIT, kp.B_END, kp.B_HEADER, kp.B_DATA):
            self.request_resend()
            return False
        raw.append(type_code)
        for _ in range(kp.FRAME_LENGTHS[type_code] - 2):
            byte = self.read_byte(0)
            if byte is None:
                raise Failed("Time out inside block")
            raw.append(byte)
        check = kp.crc16(raw)
        high = self.read_byte(0)
        if high is None:
            raise Failed("Time out inside block")
        if high != check >> 8:
            self.request_resend()
            return False
        low = self.read_byte(0)
        if low is None:
            raise Failed("Time out inside block")
        if low != check & 0xFF:
            self.request_resend()
            return False
        fields = kp._fields_of(type_code, bytes(raw[2:]))
        self.result.received.append(kp.FRAME_NAMES[type_code])
        self.result.received_at.append(time.monotonic())
        if type_code == kp.B_HEADER:
            if len(self.block) == 4096:
                self.request_resend()
            else:
                self.block.append(self.header)
                self.crc = kp.crc16((self.header,), self.crc)
            return False
        if type_code == kp.B_DATA:
            if fields["data_crc"] != self.crc:
                self.request_resend()
                return False
            self.good_blocks += 1
            if self.reject_every and self.good_blocks % self.reject_every == 0:
                self.request_resend()
                return False
            if self.file_offset + len(self.block) != fields["data_offset"]:
                self.result.offset_errors += 1
            self.file_offset = fields["data_offset"]
            self.data += self.block
            self.block.clear()
            return False
        if type_code == kp.B_END:
            if fields["end_crc"] != self.crc:
                self.request_resend()
                return False
            if self.answer_end:
                self.send_frame(kp.b_ack(self.file_offset, self.header), "b_ack")
            self.data += self.block
            return True
        raise Failed("b_init in the data stream")  # the sender started over: not expected here

    def request_resend(self):
        for _ in range(6):
            self.nak_total += 1
            if self.nak_total > 50:
                raise Failed("Too much errors")
            self.send_frame(kp.b_nak(self.file_offset, self.header), "b_nak")
            if self.receive_frame(54) == kp.B_RETURN:
                self.block.clear()
                self.crc = 0
                return
        raise Failed("Consecutive Naks without return")


class LiteralSender(Peer):
    """lost_acks: that many b_ack answering its b_init reach it damaged (it
    announces again at once, as for any bad frame)."""

    def __init__(self, line, name, content, lost_acks=0):
        super().__init__(line)
        self.name, self.content = name, content
        self.lost_acks = lost_acks

    def run(self):
        try:
            self.announce()
            self.data_phase()
        except Failed as failure:
            self.result.message = str(failure)
        return self.result

    def announce(self):
        import cable_rig
        self.new_header = cable_rig.chosen_header(self.content)
        self.line.wait_quiet(18)
        self.line.start_deadline(810)
        foreign = 0
        while True:
            byte = self.line.read_byte(0)
            if byte is None:
                raise Failed("Timeout or carrier")
            if byte == kp.START_BYTE:
                break
            foreign += 1
            if foreign > 5:
                raise Failed("Error: no 'S' of start")
        init = kp.b_init(self.name, len(self.content), self.new_header, int(time.time()))
        for _ in range(6):
            self.send_frame(init, "b_init")
            r = self.receive_frame(54)
            if r == kp.B_ACK and self.lost_acks:
                self.lost_acks -= 1
                self.result.received[-1] = "b_ack (lost)"
                continue
            if r == kp.B_ACK:
                self.send_offset = self.fields["ack_offset"]
                self.header = self.new_header
                return
            if r == 24:
                raise Failed("End with Ctrl-X")
        raise Failed("No ACK from bloco_inicio")

    def data_phase(self):
        size = len(self.content)
        self.crc = 0
        self.block_size = self.last_block_size = 256
        self.xoff_count = 0
        while True:
            if self.send_offset >= size:
                if self.end_phase():
                    return
                continue
            while self.send_block():
                pass  # a resend starts a new block at once (no end-of-file test)

    def send_block(self):
        """One block from send_offset; True when a b_nak asks for a new one."""
        size = len(self.content)
        if self.send_offset + self.block_size > size:
            self.block_size = size - self.send_offset
        block = self.content[self.send_offset:self.send_offset + self.block_size]
        index = 0
        while index < len(block):
            chunk = block[index:index + 16]
            self.write_data(chunk)
            index += len(chunk)
            for _ in range(len(chunk)):
                if not self.line.pending():
                    break
                byte = self.line.read_byte(1)
                if byte not in (self.header, kp.CAN):
                    continue
                r = self.receive_frame(9, 2, first=byte)
                if r == 24:
                    raise Failed("End with Ctrl-X")
                if r == kp.B_XOFF:
                    self.pause()
                elif r == kp.B_NAK:
                    self.resend(self.fields["nak_offset"], in_block=True)
                    return True
        self.send_frame(kp.b_data(self.send_offset, self.crc, self.header), "b_data")
        self.last_block_size = self.block_size
        self.block_size = min(self.block_size + 256, 4096)
        return False

    def write_data(self, chunk):
        """Data bytes, each header byte as a b_header frame."""
        run = bytearray()
        for byte in chunk:
            if byte == self.header:
                if run:
                    self.line.write(run)
                    run = bytearray()
                self.send_frame(kp.b_header(self.header), "b_header")
            else:
                run.append(byte)
        if run:
            self.line.write(run)
        self.crc = kp.crc16(chunk, self.crc)
        self.send_offset += len(chunk)

    def pause(self):
        while True:
            self.xoff_count += 1
            if self.xoff_count > 5:
                raise Failed("Xoff time out")
            r = self.receive_frame(270)
            if r == kp.B_XON:
                self.xoff_count = 0
                return
            if r == kp.B_XOFF:
                continue
            if r == -1:
                return
            raise Failed("Block ? after xoff")

    def resend(self, offset, in_block):
        self.send_offset = offset
        if self.last_block_size <= 32:
            if in_block:
                raise Failed("Too much errors")
        else:
            self.last_block_size //= 2
            self.block_size = self.last_block_size
        self.crc = 0
        self.send_frame(kp.b_return(offset, self.header), "b_return")

    def end_phase(self):
        """True when the transfer is over; False after a b_nak (resend)."""
        for _ in range(6):
            if not self.line.pending():
                self.send_frame(kp.b_end(self.crc, self.header), "b_end")
            r = self.receive_frame(54)
            if r == kp.B_ACK:
                self.result.ack_offset = self.fields["ack_offset"]
                return True
            if r == kp.B_NAK:
                self.resend(self.fields["nak_offset"], in_block=False)
                return False
            if r == 24:
                raise Failed("End with Ctrl-X")
        self.result.message = "WARNING: end Tx with no answer"
        return True
