"""What a user's terminal keeps once a run is over, in tmux: the outcome line
is written after the status form is put away, for a failed run (with its
hint: "File exists: use /off to replace it") and for a good one ("received
DATA.BIN, N bytes").  ESC on either side is said in plain words, and a first
word with no option, which made the run a receive, is told how to send.  In
a 60x20 pane, too small for the form, the progress shows as one line (bytes,
percent, speed, time left) instead, and the outcome line follows it."""

import os
import random
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from test_tcp import free_port, listening  # noqa: E402
from tmux_panes import TMUX, Panes  # noqa: E402

CONTENT = bytes(random.Random(31).randrange(256) for _ in range(30000))  # about 15 s at 19200 bps


@unittest.skipUnless(os.path.exists(TMUX), "no tmux")
class OutcomeOnTheTerminal(kp.ProgramsCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.folder("tx"), "DATA.BIN"), "wb") as f:
            f.write(CONTENT)

    def receive_in_pane(self, panes, speed="", bbs="/bbs"):
        """The receiver in the pane, listening; the sender from here, calling it."""
        port = free_port()
        kestrel = kp.build_path("kestrel")
        panes.run("rx", f"KESTREL_COM1=tcp-listen:127.0.0.1:{port} {kestrel} /rx{bbs}{speed}", cwd=self.folder("rx"))
        deadline = time.monotonic() + 60
        while not listening(port):
            self.assertLess(time.monotonic(), deadline, "the receiver never listened")
            time.sleep(0.05)
        sender = kp.run_kestrel([f"/tx/bbs{speed}", "DATA.BIN"], f"tcp:127.0.0.1:{port}", cwd=self.folder("tx"),
                                stdin=subprocess.DEVNULL)
        self.procs.append(sender)
        return sender

    def test_a_failed_and_a_good_run_leave_their_outcome_line(self):
        with Panes() as panes:
            panes.run("missing", f"{kp.build_path('kestrel')} /tx/bbs MISSING.BIN", cwd=self.folder("tx"))
            self.assertEqual(panes.exit_status("missing", 60), 1)
            panes.expect("missing", 'kestrel: File not found: "MISSING.BIN": No such file or directory (exit status 1)')

        with open(os.path.join(self.folder("rx"), "DATA.BIN"), "wb") as f:
            f.write(b"an older file")
        with Panes() as panes:
            self.receive_in_pane(panes)
            self.assertEqual(panes.exit_status("rx", 120), 1)
            panes.expect("rx", "kestrel: File exists: use /off to replace it (exit status 1)")
            self.assertNotIn("║", panes.screen("rx"), "the form is put away")

        os.remove(os.path.join(self.folder("rx"), "DATA.BIN"))
        with Panes() as panes:
            sender = self.receive_in_pane(panes)
            self.assertEqual(panes.exit_status("rx", 120), 0, panes.screen("rx"))
            panes.expect("rx", f"kestrel: received DATA.BIN, {len(CONTENT)} bytes (exit status 0)")
            _, err = sender.communicate(timeout=60)
            self.assertEqual((sender.returncode, err.decode()),
                             (0, f"kestrel: sent DATA.BIN, {len(CONTENT)} bytes (exit status 0)\n"))
        with open(os.path.join(self.folder("rx"), "DATA.BIN"), "rb") as f:
            self.assertEqual(f.read(), CONTENT)

    def last_line(self, panes, name):
        rows = [row for row in panes.screen(name, joined=True).splitlines() if row.startswith("kestrel: ")]
        return rows[-1] if rows else ""

    def test_esc_on_the_receiver_is_said_in_plain_words_on_both_sides(self):
        with Panes() as panes:
            sender = self.receive_in_pane(panes, "/baud=19200")
            panes.expect("rx", "Rx: b_data", timeout=90)
            panes.keys("rx", "Escape")
            self.assertEqual(panes.exit_status("rx", 60), 1, panes.screen("rx"))
            self.assertRegex(self.last_line(panes, "rx"),
                             r"^kestrel: 5 quick CTRL-X to abort tx \*\* possible recovery \*\*: cancelled with ESC; "
                             r"the \d+ bytes received are kept in DATA\.BAD for the next receive to continue "
                             r"\(exit status 1\)$")
            _, err = sender.communicate(timeout=60)
            self.assertEqual((sender.returncode, err.decode()),
                             (1, "kestrel: End with Ctrl-X: the receiver cancelled or refused the file (its last "
                                 "line says why) (exit status 1)\n"))

    def test_esc_on_the_sender_is_said_in_plain_words_on_both_sides(self):
        port = free_port()
        receiver = kp.run_kestrel(["/rx/bbs/baud=19200"], f"tcp-listen:127.0.0.1:{port}", cwd=self.folder("rx"),
                                  stdin=subprocess.DEVNULL)
        self.procs.append(receiver)
        deadline = time.monotonic() + 60
        while not listening(port):
            self.assertLess(time.monotonic(), deadline, "the receiver never listened")
            time.sleep(0.05)
        with Panes() as panes:
            panes.run("tx", f"KESTREL_COM1=tcp:127.0.0.1:{port} {kp.build_path('kestrel')} /tx/bbs/baud=19200 "
                      "DATA.BIN", cwd=self.folder("tx"))
            panes.expect("tx", "Tx: b_data", timeout=90)
            panes.keys("tx", "Escape")
            self.assertEqual(panes.exit_status("tx", 60), 1, panes.screen("tx"))
            self.assertEqual(self.last_line(panes, "tx"),
                             "kestrel: Escape: wait 10 secs receiver timeout: cancelled with ESC (exit status 1)")
        _, err = receiver.communicate(timeout=60)
        self.assertEqual(receiver.returncode, 1)
        self.assertRegex(err.decode(), r"^kestrel: .* \*\* possible recovery \*\*: .*; the \d+ bytes received are "
                                       r"kept in DATA\.BAD for the next receive to continue \(exit status 1\)\n$")

    def test_a_first_word_without_an_option_is_told_how_to_send(self):
        # Nobody answers the receive it made: ESC ends its wait.
        master, slave, path = kp.open_pty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        with open(os.path.join(self.folder("tx"), "TEN.BIN"), "wb") as f:
            f.write(bytes(10))
        with Panes() as panes:
            panes.run("tx", f"{kp.build_path('kestrel')} TEN.BIN", cwd=self.folder("tx"), env={"KESTREL_COM1": path})
            panes.expect("tx", "On line ...")
            kp.read_until(master, kp.FrameParser(), lambda events: any(b"S" in e.raw for e in events), 60)
            panes.keys("tx", "Escape")
            panes.expect("tx", "HIT me")
            self.assertEqual(panes.end_alarm("tx", 60), 1)
            self.assertEqual(self.last_line(panes, "tx"),
                             'kestrel: 5 quick CTRL-X to abort tx: cancelled with ESC; "TEN.BIN" held no option, so '
                             "this side waited to receive; to send, kestrel /tx TEN.BIN (exit status 1)")

    def test_no_color_draws_the_form_without_colours(self):
        with Panes() as panes:
            # Not /bbs: the form stays up, ringing, until a key.
            panes.run("plain", f"{kp.build_path('kestrel')} /tx MISSING.BIN", cwd=self.folder("tx"),
                      env={"NO_COLOR": "1"})
            panes.expect("plain", "HIT me")
            drawn = panes.tmux("capture-pane", "-p", "-e", "-t", "plain")
            self.assertIn("File not found", drawn)
            self.assertNotRegex(drawn, r"\x1b\[[0-9;]*(3[0-7]|4[0-7]|9[0-7])m", "no colour at all")
            self.assertEqual(panes.end_alarm("plain", 60), 1)

    def test_a_small_pane_shows_one_line_of_progress(self):
        with Panes(width=60, height=20) as panes:
            self.receive_in_pane(panes, "/baud=19200")
            panes.expect("rx", "bps", timeout=90)
            screen = panes.screen("rx")
            self.assertNotIn("║", screen, "no form in a pane too small for it")
            line = next(row for row in screen.splitlines() if "bytes" in row)
            self.assertRegex(line, r"^\d+/30000 bytes +\d+%  \d+ bps  \d\d:\d\d left$")
            self.assertEqual(panes.exit_status("rx", 120), 0, panes.screen("rx"))
            rows = [row for row in panes.screen("rx").splitlines() if row.strip()]
            self.assertRegex(rows[0], r"^30000/30000 bytes 100%")
            self.assertEqual(rows[1], "kestrel: received DATA.BIN, 30000 bytes (exit status 0)")

    def test_a_small_pane_asks_for_the_key_that_ends_the_alarm(self):
        # Not /bbs: the run rings until a key, and says so below the figures.
        with Panes(width=60, height=20) as panes:
            sender = self.receive_in_pane(panes, "/baud=19200", bbs="")
            panes.expect("rx", "HIT me ... (press a key)", timeout=120)
            rows = [row for row in panes.screen("rx").splitlines() if row.strip()]
            self.assertRegex(rows[0], r"^30000/30000 bytes 100%")
            self.assertEqual(rows[1], "HIT me ... (press a key)")
            self.assertEqual(panes.end_alarm("rx", 60), 0)
            rows = [row for row in panes.screen("rx").splitlines() if row.strip()]
            self.assertEqual(rows[1:], ["HIT me ... (press a key)",
                                        "kestrel: received DATA.BIN, 30000 bytes (exit status 0)"])
            self.assertEqual(sender.wait(timeout=60), 0)


if __name__ == "__main__":
    unittest.main()
