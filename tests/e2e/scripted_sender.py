"""A sending peer written here, for end-to-end tests of kestrel's receiver on
any descriptor (a socket, a pty master): waits for the start byte, announces
the file in a b_init under header byte 22, takes the b_ack, streams the file
under the announced header byte in blocks closed by b_data, ends with b_end and
takes the last b_ack.  Every byte that comes back is parsed, so a test can
also check that nothing but protocol came over the line.

    send_file(fd, name, content, new_header=0x7E, block=1024, timeout=60)
        -> SendResult(.events: every Event received, .acks: b_ack offsets)
        Raises AssertionError when the receiver does not answer as expected.
"""

import dataclasses
import os
import select
import time

import kestrel_peer as kp


@dataclasses.dataclass
class SendResult:
    events: list
    acks: list


class _Link:
    def __init__(self, fd, timeout):
        self.fd = fd
        self.parser = kp.FrameParser()
        self.events = []
        self.deadline = time.monotonic() + timeout

    def wait_for(self, wanted, what):
        """Reads until an event for which wanted(event) holds; returns it."""
        seen = len(self.events)
        while True:
            for event in self.events[seen:]:
                if wanted(event):
                    return event
            seen = len(self.events)
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {what}; received {self.events!r}")
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.1))
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError(f"the line closed before {what}; received {self.events!r}")
            self.events += self.parser.feed(chunk)


def _is_frame(type_code):
    return lambda e: e.kind == "frame" and e.type == type_code


def send_file(fd, name, content, new_header=0x7E, block=1024, timeout=60):
    link = _Link(fd, timeout)
    link.wait_for(lambda e: e.kind == "data" and bytes([kp.START_BYTE]) in e.raw, "start byte")
    kp.write_all(fd, kp.b_init(name, len(content), new_header))
    first_ack = link.wait_for(_is_frame(kp.B_ACK), "b_ack for the b_init")
    acks = [first_ack.fields["ack_offset"]]
    link.parser.header = new_header
    crc = 0
    for start in range(acks[0], len(content), block):
        piece = content[start:start + block]
        crc = kp.crc16(piece, crc)
        kp.write_all(fd, kp.data_stream(piece, new_header) + kp.b_data(start + len(piece), crc, new_header))
    kp.write_all(fd, kp.b_end(crc, new_header))
    last_ack = link.wait_for(_is_frame(kp.B_ACK), "b_ack for the b_end")
    acks.append(last_ack.fields["ack_offset"])
    return SendResult(link.events, acks)
