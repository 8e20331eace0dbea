"""The last line on standard error names the files: the sender what it
announced when that is not the file's own name, the receiver the file it
wrote, a partial it continued and an old one it set aside.  A command line
that probably did not say what was meant is told how it was read: options
written as separate words, a file that is a directory or cannot be read, a
"/baud=" value not taken.  Two copies over TCP on loopback."""

import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from test_tcp import free_port, listening  # noqa: E402

CONTENT = bytes(random.Random(25).randrange(256) for _ in range(60000))


class NamesOnTheLastLine(kp.ProgramsCase):
    def start(self, side, args, wiring, **popen):
        proc = kp.run_kestrel(args, wiring, cwd=self.folder(side), stdin=subprocess.DEVNULL, **popen)
        self.procs.append(proc)
        return proc

    def pair(self, name, rx_args=("/rx/bbs",)):
        """Sends tx/NAME to a receiver in rx: each side's (status, last line)."""
        port = free_port()
        rx = self.start("rx", list(rx_args), f"tcp-listen:127.0.0.1:{port}")
        deadline = time.monotonic() + kp.EVENT_TIMEOUT
        while not listening(port):
            self.assertLess(time.monotonic(), deadline, "the receiver never listened")
            self.assertIsNone(rx.poll(), "the receiver ended")
            time.sleep(0.02)
        tx = self.start("tx", ["/tx/bbs", name], f"tcp:127.0.0.1:{port}")
        ends = {}
        for side, proc in (("tx", tx), ("rx", rx)):
            _, err = proc.communicate(timeout=120)
            ends[side] = (proc.returncode, err.decode())
        return ends

    def put(self, side, name, data):
        with open(os.path.join(self.folder(side), name), "wb") as f:
            f.write(data)

    def rx_files(self):
        return sorted(os.listdir(self.folder("rx")))

    def test_each_side_names_what_it_sent_or_wrote(self):
        long_name = "my-holiday-photos-2024.tar.gz"
        cases = (
            # (the file sent, what rx holds before, tx's line, rx's line, rx's files after)
            (long_name, {}, f"sent {long_name} as my-holiday.gz, 60000 bytes",
             "received my-holiday.gz, 60000 bytes", ["my-holiday.gz"]),
            ("DATA.BIN", {"DATA.BAD": CONTENT[:51200]}, "sent DATA.BIN, 60000 bytes",
             "received DATA.BIN, 60000 bytes; continued DATA.BAD from 51200", ["DATA.BIN"]),
            ("DATA.BIN", {"DATA.BAD": bytes(30000)}, "sent DATA.BIN, 60000 bytes",
             "received DATA.BIN, 60000 bytes; kept the old DATA.BAD as DATA.BAD.1", ["DATA.BAD.1", "DATA.BIN"]),
        )
        for name, before, tx_line, rx_line, after in cases:
            with self.subTest(name=name, before=sorted(before)):
                shutil.rmtree(self.folder("rx"))
                self.put("tx", name, CONTENT)
                for partial, data in before.items():
                    self.put("rx", partial, data)
                ends = self.pair(name)
                self.assertEqual(ends["tx"], (0, f"kestrel: {tx_line} (exit status 0)\n"))
                self.assertEqual(ends["rx"], (0, f"kestrel: {rx_line} (exit status 0)\n"))
                self.assertEqual(self.rx_files(), after)

    def run_alone(self, args, cwd=None, as_user=()):
        """A sender whose file cannot be had, on one end of a socket pair
        where a receiver asks for a file: (status, standard error).  A
        refused file still answers the receiver, with the Ctrl-X burst."""
        ours, theirs = socket.socketpair()
        with ours, theirs:
            proc = subprocess.Popen(list(as_user) + [kp.build_path("kestrel")] + args, cwd=cwd or self.folder("tx"),
                                    env=dict(os.environ, KESTREL_COM1=f"fd:{theirs.fileno()}"),
                                    pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            theirs.close()
            kp.ask_as_a_receiver(ours.fileno(), proc)
            _, err = proc.communicate(timeout=kp.EVENT_TIMEOUT)
        return proc.returncode, err.decode()

    def test_a_mistaken_command_line_is_told_how_it_was_read(self):
        self.put("tx", "TEN.BIN", bytes(10))
        os.makedirs(os.path.join(self.folder("tx"), "photos"))
        cases = (
            (["/tx", "/baud=9600", "TEN.BIN"], 'File not found: "/baud=9600" was taken as the file to send: '
             "options go together in the first word (kestrel /tx/baud=9600 TEN.BIN)"),
            (["/tx", "MISSING.BIN"], 'File not found: "MISSING.BIN": No such file or directory'),
            (["/tx", "photos"], 'Error: the file cannot be opened for reading: "photos" is a directory'),
        )
        for args, line in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_alone(args), (1, f"kestrel: {line} (exit status 1)\n"))

    def test_a_file_without_permission_is_named_with_the_reason(self):
        # Root reads any file: the run is made as nobody then.
        where = tempfile.mkdtemp(prefix="kestrel-perm-")
        self.addCleanup(shutil.rmtree, where, True)
        os.chmod(where, 0o755)
        path = os.path.join(where, "SECRET.BIN")
        with open(path, "wb") as f:
            f.write(bytes(10))
        os.chmod(path, 0)
        as_user = []
        if os.geteuid() == 0:
            setpriv = shutil.which("setpriv")
            if not setpriv or not os.access(kp.build_path("kestrel"), os.X_OK):
                self.skipTest("no setpriv to run as another user")
            as_user = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
        status, err = self.run_alone(["/tx/bbs", "SECRET.BIN"], cwd=where, as_user=as_user)
        if "kestrel: " not in err:
            self.skipTest(f"cannot run as nobody: {err!r}")
        self.assertEqual((status, err), (1, 'kestrel: Error: the file cannot be opened for reading: "SECRET.BIN": '
                                            "Permission denied (exit status 1)\n"))

    def test_a_baud_value_not_in_the_list_is_said_not_taken(self):
        # The port's own speed is used, as if the option were absent: over
        # TCP none, so the transfer goes unpaced.
        self.put("tx", "DATA.BIN", CONTENT)
        ends = self.pair("DATA.BIN", rx_args=("/rx/bbs/baud=14400",))
        self.assertEqual(ends["rx"], (0, 'kestrel: received DATA.BIN, 60000 bytes; "/baud=14400" was not taken '
                                         "(it sets 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200): "
                                         "the port kept its own speed (exit status 0)\n"))


if __name__ == "__main__":
    unittest.main()
