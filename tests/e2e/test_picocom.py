"""kestrel inside a terminal program: two picocom sessions in tmux, joined by
the null-modem cable (build/nullmodem, 115200 bps), each with
`env KESTREL_COM1=stdio kestrel ...` as its send and receive command.  One
side types C-a C-r and an empty name (store under the announced name), the
other C-a C-s and the file's name; picocom runs kestrel with the line on its
standard input and output and its terminal on standard error.  The status
form shows in picocom's terminal, the file arrives byte for byte, both
commands end with exit status 0, no byte of the transfer reaches picocom
after the sender has ended, and picocom goes on using the line after.

picocom comes from Debian's packages; the test installs it when missing and
is skipped, saying so, only when it cannot be installed."""

import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from outside_programs import Cable  # noqa: E402
from tmux_panes import Panes, terminal_program  # noqa: E402

CONTENT = bytes(random.Random(12).randrange(256) for _ in range(100000))  # about 9 s at 115200 bps


class InsidePicocom(unittest.TestCase):
    def setUp(self):
        self.picocom = terminal_program(self, "picocom")
        self.dir = tempfile.TemporaryDirectory()
        self.work = self.dir.name
        for side in ("tx", "rx"):
            os.makedirs(os.path.join(self.work, side))
        with open(os.path.join(self.work, "tx", "DATA.BIN"), "wb") as f:
            f.write(CONTENT)

    def tearDown(self):
        self.dir.cleanup()

    def start_picocom(self, panes, session, port):
        kestrel = kp.build_path("kestrel")
        # Control and 8-bit bytes from the line shown as [hex], so that none
        # hides on the screen.
        panes.run(session, f"{self.picocom} --baud 115200 --imap spchex,8bithex"
                           f" --send-cmd 'env KESTREL_COM1=stdio {kestrel} /tx/bbs'"
                           f" --receive-cmd 'env KESTREL_COM1=stdio {kestrel} /rx/bbs' {port}",
                  cwd=os.path.join(self.work, session))
        panes.expect(session, "Terminal ready")

    def test_a_file_between_two_picocom_sessions(self):
        with Cable(self.work) as cable, Panes() as panes:
            self.start_picocom(panes, "tx", cable.a)
            self.start_picocom(panes, "rx", cable.b)

            panes.keys("rx", "C-a", "C-r")
            panes.expect("rx", "*** file:")
            panes.keys("rx", "Enter")  # no name: the announced one
            panes.keys("tx", "C-a", "C-s")
            panes.expect("tx", "*** file:")
            panes.keys("tx", "DATA.BIN", "Enter")

            # The form is drawn on picocom's terminal (kestrel's standard error).
            panes.expect("tx", "TX: COM1")
            panes.expect("rx", "RX: COM1")
            self.assertIn("K E S T R E L", panes.screen("tx"))

            panes.expect("tx", "*** exit status: 0 ***", timeout=120)
            panes.expect("rx", "*** exit status: 0 ***")
            with open(os.path.join(self.work, "rx", "DATA.BIN"), "rb") as f:
                self.assertEqual(f.read(), CONTENT, "the file arrives byte for byte")
            self.assertEqual(os.listdir(os.path.join(self.work, "rx")), ["DATA.BIN"])

            # picocom has its line back: what is typed on one side shows on the other.
            panes.keys("tx", "-l", "typed-after-the-transfer")
            panes.expect("rx", "typed-after-the-transfer")
            # Nothing of the transfer came after the sender ended: what the
            # receiver sent last is on the screen before what it sent next.
            panes.keys("rx", "-l", "typed-back")
            panes.expect("tx", "typed-back")
            screen = panes.screen("tx", joined=True)
            after_exit = screen[screen.rindex("*** exit status: 0 ***"):]
            between = after_exit[len("*** exit status: 0 ***"):after_exit.index("typed-back")]
            self.assertEqual(between.strip(), "", "bytes on the line after the sender ended")


if __name__ == "__main__":
    unittest.main()
