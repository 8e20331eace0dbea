"""The file to send is not what it seemed: names that pass the existence
test but cannot be read as a file (a directory, a socket, a FIFO), a file
deleted while it is sent, and one that shrinks while it is sent.

The tests run as root, so a file without permissions would still be read;
a socket stands for a file removed between the existence test and the open:
it exists, and opening it fails.  Whatever the case: a clear message, exit
status 1 or a whole file, within a bounded time, and the receiver keeps
nothing but a true start of the file."""

import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402
import kestrel_peer as kp  # noqa: E402

CONTENT = random.Random(12).randbytes(160_000)
NAME = "MOVING.BIN"
BAD = "MOVING.BAD"


class UnreadableFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kestrel-files-")
        self.master, self.slave, self.path = kp.open_pty()

    def tearDown(self):
        os.close(self.master)
        os.close(self.slave)
        subprocess.run(["rm", "-rf", self.dir], check=False)

    def send(self, name, within=kp.EVENT_TIMEOUT):
        """Runs the sender on `name`; its exit status, its stderr and what it
        put on the line, or None for the status when it did not end within
        the bound (it is then sent SIGTERM, and killed if that fails too)."""
        proc = kp.run_kestrel(["/tx/bbs", name], self.path, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=self.dir)
        line = kp.ask_as_a_receiver(self.master, proc, within)
        try:
            rc = proc.wait(timeout=within)
        except subprocess.TimeoutExpired:
            rc = None
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=12)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        line += kp.read_for(self.master, 0.2)
        errors = proc.stderr.read().decode("utf-8", "replace")
        proc.stderr.close()
        return rc, errors, line, proc.returncode

    def assert_refused(self, name):
        rc, errors, line, _ = self.send(name)
        self.assertEqual(rc, 1, errors)
        self.assertIn("cannot be opened", errors)
        self.assertNotIn(bytes([kp.HEADER_START, kp.B_INIT]), line, "nothing is announced")
        # The receiver's 'S' is answered with the Ctrl-X burst: it ends at once.
        self.assertIn(bytes([kp.CAN]) * 6, line)

    def test_a_directory_is_refused(self):
        os.mkdir(os.path.join(self.dir, "DIR.TXT"))
        self.assert_refused("DIR.TXT")

    def test_a_name_that_exists_but_cannot_be_opened_is_refused(self):
        server = socket.socket(socket.AF_UNIX)
        server.bind(os.path.join(self.dir, "SOCK.TXT"))
        try:
            self.assert_refused("SOCK.TXT")
        finally:
            server.close()

    def test_a_fifo_is_refused_at_once(self):
        # Opening a FIFO for reading waits for a writer, for ever.
        os.mkfifo(os.path.join(self.dir, "PIPE.TXT"))
        rc, errors, line, final = self.send("PIPE.TXT")
        self.assertEqual(rc, 1, "still running; after SIGTERM: %r %r" % (final, errors))
        self.assertIn("cannot be opened", errors)


class FileChangesWhileSent(unittest.TestCase):
    def run_changing(self, change):
        """A transfer over a 115200 bps cable; change(path) runs once the
        receiver holds a quarter of the file."""
        with rig.scratch() as root:
            def when_a_quarter_arrived(tx, rx):
                partial = os.path.join(rx.workdir, BAD)
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    if os.path.exists(partial) and os.path.getsize(partial) >= len(CONTENT) // 4:
                        change(os.path.join(tx.workdir, NAME))
                        return
                    time.sleep(0.01)
                self.fail("the transfer did not get going")

            with rig.Cable(bps=115200) as cable:
                return rig.run_pair(cable, NAME, CONTENT, root=root, timeout=90, during=when_a_quarter_arrived)

    def test_a_file_deleted_while_sent_still_arrives_whole(self):
        # The sender has it open: deleting the name takes nothing from it.
        result = self.run_changing(os.unlink)
        self.assertEqual((result.tx_rc, result.rx_rc), (0, 0), result.describe())
        self.assertEqual(rig.sha256(result.received()), rig.sha256(CONTENT))

    def test_a_file_that_shrinks_while_sent_fails_both_sides(self):
        cut_to = len(CONTENT) // 2

        def shrink(path):
            os.truncate(path, cut_to)

        result = self.run_changing(shrink)
        self.assertEqual(result.tx_rc, 1, result.describe())
        self.assertIn("shrank", result.tx_stderr)
        self.assertEqual(result.rx_rc, 1, result.describe())
        self.assertEqual(result.rx_files(), [BAD], result.describe())
        partial = result.received(BAD)
        self.assertLess(len(partial), len(CONTENT))
        self.assertEqual(partial, CONTENT[:len(partial)], "the partial file is the file's start")


if __name__ == "__main__":
    unittest.main()
