"""The scripted peer's own wire format and parser, against the known byte vectors."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402


class PeerWireFormat(unittest.TestCase):
    def test_byte_vectors(self):
        self.assertEqual(kp.crc16(b"123456789"), 0x31C3)
        self.assertEqual(kp.crc16(b""), 0)
        cases = [
            (kp.b_ack(0), "16 06 00 00 00 00 5a e0"),
            (kp.b_header(), "16 04 ea 61 63"),
            (kp.b_xon(), "16 11 ea 9d e5"),
            (kp.b_data(512, 0x1234), "16 05 00 02 00 00 34 12 7b 79"),
            (kp.b_end(0), "16 03 00 00 65 6e"),
        ]
        for frame, expected in cases:
            self.assertEqual(frame.hex(" "), expected)
        self.assertEqual(len(kp.b_init("A.TXT", 1, 0x9C)), 28)
        self.assertEqual(kp.data_stream(b"a\x16b", 22), b"a" + kp.b_header(22) + b"b")

    def test_parser_across_feeds(self):
        bad = bytearray(kp.b_nak(3))
        bad[-2] ^= 1
        stream = (b"S" + kp.b_init("A.TXT", 100, 0x9C) + bytes(bad) + bytes([22, 7])
                  + kp.b_ack(9) + kp.CTRL_X + bytes([22, 24, 24, 24]))
        parser = kp.FrameParser()
        events = []
        for i in range(0, len(stream), 3):  # in pieces that split every frame somewhere
            events += parser.feed(stream[i:i + 3])
        self.assertEqual([e.kind for e in events], ["data", "frame", "bad", "junk", "frame", "ctrl_x", "ctrl_x"])
        self.assertEqual(events[1].fields, {"file_name": "A.TXT", "file_time": 0, "new_header": 0x9C,
                                            "file_size": 100})
        self.assertEqual(events[2].code, -4)
        self.assertEqual(events[4].fields, {"ack_offset": 9})
        self.assertEqual(parser.pending, b"")

    def test_cans_are_data_in_the_data_stream(self):
        events = kp.FrameParser(header=0x9C, can_bursts=False).feed(kp.CTRL_X + kp.b_data(6, 0, 0x9C))
        self.assertEqual([(e.kind, e.raw) for e in events][0], ("data", kp.CTRL_X))
        self.assertEqual(events[1].fields, {"data_offset": 6, "data_crc": 0})


if __name__ == "__main__":
    unittest.main()
