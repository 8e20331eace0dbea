"""kestrel in minicom's file transfer protocols table: two minicom sessions
in tmux joined by the null-modem cable, each with a configuration that holds
the two entries the README gives (upload: program
`env KESTREL_COM1=stdio kestrel /tx/bbs`, Name Y, U/D U, FullScr Y,
IO-Red. Y, Multi N; download: `... /rx/bbs`, Name N, U/D D) and upload and
download directories.  C-a R and C-a S start them, the file picked in
minicom's file browser; the status form shows in minicom's terminal, the
file arrives byte for byte in the download directory, and minicom goes on
using the line after.

minicom comes from Debian's packages; the test installs it when missing and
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

CONTENT = bytes(random.Random(15).randrange(256) for _ in range(60000))


class InsideMinicom(unittest.TestCase):
    def setUp(self):
        self.minicom = terminal_program(self, "minicom")
        self.dir = tempfile.TemporaryDirectory()
        self.work = self.dir.name
        for folder in ("home", "up", "down"):
            os.makedirs(os.path.join(self.work, folder))
        with open(os.path.join(self.work, "up", "DATA.BIN"), "wb") as f:
            f.write(CONTENT)
        kestrel = kp.build_path("kestrel")
        # Entries 1 and 2, so that each comes first in its menu.  The five
        # letters: Name, U/D, FullScr, IO-Red., Multi.
        with open(os.path.join(self.work, "home", ".minirc.dfl"), "w") as f:
            f.write(f"pu pname1           YUYYNkestrel\n"
                    f"pu pprog1           env KESTREL_COM1=stdio {kestrel} /tx/bbs\n"
                    f"pu pname2           NDYYNkestrel\n"
                    f"pu pprog2           env KESTREL_COM1=stdio {kestrel} /rx/bbs\n"
                    f"pu updir            {os.path.join(self.work, 'up')}\n"
                    f"pu downdir          {os.path.join(self.work, 'down')}\n")

    def tearDown(self):
        self.dir.cleanup()

    def start_minicom(self, panes, session, port):
        panes.run(session, f"{self.minicom} -o -b 115200 -D {port}", cwd=self.work,
                  env={"HOME": os.path.join(self.work, "home")})
        panes.expect(session, "Press CTRL-A Z for help")

    def test_a_file_between_two_minicom_sessions(self):
        with Cable(self.work) as cable, Panes() as panes:
            self.start_minicom(panes, "tx", cable.a)
            self.start_minicom(panes, "rx", cable.b)

            panes.keys("rx", "C-a", "r")
            panes.expect("rx", "[Download]")
            panes.keys("rx", "Enter")  # the first entry: kestrel
            panes.expect("rx", "RX: COM1")

            panes.keys("tx", "C-a", "s")
            panes.expect("tx", "[Upload]")
            panes.keys("tx", "Enter")
            panes.expect("tx", "Select a file for upload")
            panes.expect("tx", "DATA.BIN")
            panes.keys("tx", "Down", "Space")  # past [..] to DATA.BIN, tagged
            panes.keys("tx", "Enter")  # Okay
            panes.expect("tx", "TX: COM1")
            self.assertIn("K E S T R E L", panes.screen("tx"))

            received = os.path.join(self.work, "down", "DATA.BIN")
            for session in ("tx", "rx"):  # minicom's own screen again
                panes.expect(session, "CTRL-A Z for help |", timeout=120)
            with open(received, "rb") as f:
                self.assertEqual(f.read(), CONTENT, "the file arrives byte for byte")
            self.assertEqual(os.listdir(os.path.join(self.work, "down")), ["DATA.BIN"])

            panes.keys("tx", "-l", "typed-after-the-transfer")
            panes.expect("rx", "typed-after-the-transfer")


if __name__ == "__main__":
    unittest.main()
