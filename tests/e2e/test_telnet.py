"""kestrel on a telnet line (KESTREL_COM1=telnet:HOST:PORT) against a real
telnet server: Debian's inetutils telnetd behind socat, running a login
script that starts `KESTREL_COM1=stdio kestrel /rx/bbs` (or `/tx/bbs FILE`)
in a folder, as a BBS reached over telnet runs its transfer door.  A file
full of 0xFF and CR bytes crosses identical both ways.  Two copies on the
telnet variants of tcp-listen: and fd: understand each other, and a peer
that refuses binary mode makes the run fail with a clear message.

telnetd and socat come from Debian's packages; the test installs them when
missing and is skipped, saying so, only when that is impossible."""

import os
import random
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from outside_programs import ensure_installed  # noqa: E402
from test_tcp import free_port, listening  # noqa: E402

# Runs of 0xFF (IAC) and CR with NUL and LF after them, then random bytes.
CONTENT = (bytes([0xFF]) * 3000 + bytes([0x0D]) * 2000 + bytes([0x0D, 0x00, 0xFF, 0x0D, 0x0A, 0xFF, 0xFF]) * 700
           + bytes(random.Random(17).randrange(256) for _ in range(20000)))
IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251
BOUND = 150  # seconds for one run on a loaded machine


def telnet_server_programs():
    telnetd = ensure_installed("telnetd", "inetutils-telnetd")
    if not telnetd and os.path.exists("/usr/sbin/telnetd"):
        telnetd = "/usr/sbin/telnetd"  # installed, but /usr/sbin is not on PATH
    socat = ensure_installed("socat", "socat")
    return telnetd, socat


class OverTelnet(kp.ProgramsCase):
    @classmethod
    def setUpClass(cls):
        cls.telnetd, cls.socat = telnet_server_programs()

    def setUp(self):
        super().setUp()
        if not self.telnetd or not self.socat:
            self.skipTest("inetutils-telnetd or socat is not installed and could not be installed")

    def start_telnet_server(self, folder, args):
        """socat taking one call on a free port and handing it to telnetd,
        whose login program is kestrel on standard input and output.  In a
        session of its own: telnetd signals its process group at the end."""
        login = os.path.join(self.dir.name, "login.sh")
        with open(login, "w") as f:
            f.write("#!/bin/sh\n"
                    f"cd '{folder}' && KESTREL_COM1=stdio exec '{kp.build_path('kestrel')}' {args}"
                    f" 2>>'{self.dir.name}/behind.log'\n")
        os.chmod(login, 0o755)
        port = free_port()
        server = subprocess.Popen([self.socat, f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr",
                                   f"EXEC:{self.telnetd} -h -E {login},nofork"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.end_server, server)
        deadline = time.monotonic() + 20
        while not listening(port):
            self.assertLess(time.monotonic(), deadline, "socat never listened")
            time.sleep(0.05)
        return port

    @staticmethod
    def end_server(server):
        if server.poll() is None:
            os.killpg(server.pid, 9)
        server.wait()

    def behind_log(self):
        path = os.path.join(self.dir.name, "behind.log")
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return f.read()

    def run_here(self, side, args, wiring, **popen):
        proc = kp.run_kestrel(args, wiring, cwd=self.folder(side), stdin=subprocess.DEVNULL, **popen)
        self.procs.append(proc)
        out, err = proc.communicate(timeout=BOUND)
        return proc.returncode, err.decode(errors="replace")

    def received(self, side):
        with open(os.path.join(self.folder(side), "DATA.BIN"), "rb") as f:
            return f.read()

    def test_a_file_to_a_receiver_behind_telnetd(self):
        port = self.start_telnet_server(self.folder("behind"), "/rx/bbs")
        with open(os.path.join(self.folder("here"), "DATA.BIN"), "wb") as f:
            f.write(CONTENT)
        status, err = self.run_here("here", ["/tx/bbs", "DATA.BIN"], f"telnet:127.0.0.1:{port}")
        self.assertEqual(status, 0, err + self.behind_log())
        self.assertEqual(self.received("behind"), CONTENT)

    def test_a_file_from_a_sender_behind_telnetd(self):
        # telnetd's pty has the label nobody set: the door paces itself at it
        # and says so, or with /baud=0 runs unpaced.
        with open(os.path.join(self.folder("behind"), "DATA.BIN"), "wb") as f:
            f.write(CONTENT)
        for speed, door_says in (("", "; paced at 38400 bps, the label of a pty whose speed nobody set: /baud=0 "
                                      "runs it unpaced"), ("/baud=0", "")):
            with self.subTest(speed=speed):
                if os.path.exists(os.path.join(self.folder("here"), "DATA.BIN")):
                    os.remove(os.path.join(self.folder("here"), "DATA.BIN"))
                log = os.path.join(self.dir.name, "behind.log")
                if os.path.exists(log):
                    os.remove(log)
                port = self.start_telnet_server(self.folder("behind"), f"/tx/bbs{speed} DATA.BIN")
                status, err = self.run_here("here", ["/rx/bbs"], f"telnet:127.0.0.1:{port}")
                self.assertEqual(status, 0, err + self.behind_log())
                self.assertEqual(self.received("here"), CONTENT)
                deadline = time.monotonic() + kp.EVENT_TIMEOUT
                while "(exit status" not in self.behind_log():
                    self.assertLess(time.monotonic(), deadline, "the door never told its outcome")
                    time.sleep(0.05)
                self.assertEqual(self.behind_log(),
                                 f"kestrel: sent DATA.BIN, {len(CONTENT)} bytes{door_says} (exit status 0)\n")

    def test_two_copies_on_telnet_listen_and_a_handed_over_telnet_descriptor(self):
        with open(os.path.join(self.folder("tx"), "DATA.BIN"), "wb") as f:
            f.write(CONTENT)
        port = free_port()
        sender = kp.run_kestrel(["/tx/bbs", "DATA.BIN"], f"telnet-listen:127.0.0.1:{port}",
                                cwd=self.folder("tx"), stdin=subprocess.DEVNULL)
        self.procs.append(sender)
        deadline = time.monotonic() + 60
        while not listening(port):
            self.assertLess(time.monotonic(), deadline, "the sender never listened")
            time.sleep(0.05)
        # As BBS software hands its caller's socket to a door.
        call = socket.create_connection(("127.0.0.1", port))
        status, err = self.run_here("rx", ["/rx/bbs"], f"telnet-fd:{call.fileno()}", pass_fds=[call.fileno()])
        call.close()
        self.assertEqual(status, 0, err)
        self.assertEqual(sender.wait(timeout=BOUND), 0)
        self.assertEqual(self.received("rx"), CONTENT)

    def test_a_peer_refusing_binary_mode_ends_the_run_with_a_message(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            with open(os.path.join(self.folder("here"), "DATA.BIN"), "wb") as f:
                f.write(CONTENT)
            proc = kp.run_kestrel(["/tx/bbs", "DATA.BIN"], f"telnet:127.0.0.1:{port}",
                                  cwd=self.folder("here"), stdin=subprocess.DEVNULL)
            self.procs.append(proc)
            peer, _ = listener.accept()
            with peer:
                peer.sendall(bytes([IAC, WONT, 0, IAC, DONT, 0]))
                out, err = proc.communicate(timeout=BOUND)
                peer.settimeout(5)
                seen = b""
                try:
                    while chunk := peer.recv(4096):
                        seen += chunk
                except OSError:
                    pass
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"refuses binary mode", err)
        self.assertNotIn(b"S", seen.replace(bytes([IAC, WILL, 3]), b"").replace(bytes([IAC, DO, 3]), b""))

    def test_a_handed_over_peer_refusing_binary_mode_ends_the_run_with_a_message(self):
        ours, peer = socket.socketpair()
        with peer:
            proc = kp.run_kestrel(["/rx/bbs"], f"telnet-fd:{ours.fileno()}", cwd=self.folder("rx"),
                                  stdin=subprocess.DEVNULL, pass_fds=[ours.fileno()])
            self.procs.append(proc)
            ours.close()
            peer.recv(64)  # our offers
            peer.sendall(bytes([IAC, WONT, 0]))
            # The caller's side goes on reading what comes ('S' bytes), as a line does.
            reader = threading.Thread(target=lambda: [None for _ in iter(lambda: peer.recv(4096), b"")], daemon=True)
            reader.start()
            out, err = proc.communicate(timeout=BOUND)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"kestrel: COM1: the telnet peer refused binary mode", err)
        self.assertRegex(err.decode(), r"\(exit status 1\)\n$")

if __name__ == "__main__":
    unittest.main()
