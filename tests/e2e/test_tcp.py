"""Two copies of kestrel over TCP on loopback, one waiting for the call
(KESTREL_COM1=tcp-listen:127.0.0.1:PORT), the other calling it
(tcp:127.0.0.1:PORT): the file arrives whole and both end with 0, whichever
side listens.  When one side goes away mid-transfer its peer sees the carrier
fall and ends with 1, keeping what it had as NAME.BAD when it is the
receiver.  Wirings that cannot work end with 1 and a message."""

import os
import random
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from tmux_panes import TMUX, Panes  # noqa: E402

CONTENT = bytes(random.Random(11).randrange(256) for _ in range(40000))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether something listens on 127.0.0.1:port (without calling it, which
    would take the listener's one call)."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            address, hex_port = local.split(":")
            if int(hex_port, 16) == port and address == "0100007F" and state == "0A":
                return True
    return False


class OverTcp(kp.ProgramsCase):
    def setUp(self):
        super().setUp()
        self.folder("rx")
        with open(os.path.join(self.folder("tx"), "DATA.BIN"), "wb") as f:
            f.write(CONTENT)

    def start(self, side, args, wiring):
        proc = kp.run_kestrel(args, wiring, cwd=self.folder(side), stdin=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def start_pair(self, listener, speed=""):
        """Starts the listening side first, the calling side once it listens."""
        port = free_port()
        args = {"tx": [f"/tx/bbs{speed}", "DATA.BIN"], "rx": [f"/rx/bbs{speed}"]}
        caller = "rx" if listener == "tx" else "tx"
        procs = {listener: self.start(listener, args[listener], f"tcp-listen:127.0.0.1:{port}")}
        self.wait_listening(procs[listener], port)
        procs[caller] = self.start(caller, args[caller], f"tcp:127.0.0.1:{port}")
        return procs

    def clear_rx(self):
        for name in ("DATA.BIN", "DATA.BAD"):
            if os.path.exists(os.path.join(self.folder("rx"), name)):
                os.remove(os.path.join(self.folder("rx"), name))

    def received(self, name):
        path = os.path.join(self.folder("rx"), name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def test_the_file_arrives_whichever_side_listens(self):
        for listener in ("rx", "tx"):
            with self.subTest(listener=listener):
                self.clear_rx()
                procs = self.start_pair(listener)
                for side, proc in procs.items():
                    out, err = proc.communicate(timeout=120)
                    self.assertEqual(proc.returncode, 0, f"{side}: {err!r}")
                    self.assertEqual(out, b"")
                self.assertEqual(self.received("DATA.BIN"), CONTENT)

    def test_a_peer_hanging_up_mid_transfer_ends_the_other_side_with_1(self):
        # At 9600 bps the 40000 bytes take about 40 s: time enough to hang up.
        for gone in ("tx", "rx"):
            with self.subTest(gone=gone):
                self.clear_rx()
                procs = self.start_pair("rx", speed="/baud=9600")
                # The receiver writes into DATA.BAD, 8 KiB at a time, until the file is whole.
                partial = os.path.join(self.folder("rx"), "DATA.BAD")
                deadline = time.monotonic() + 60
                while not (os.path.exists(partial) and os.path.getsize(partial) >= 8192):
                    self.assertLess(time.monotonic(), deadline, "the data never began to arrive")
                    time.sleep(0.05)
                procs[gone].kill()  # its socket closes: the peer hangs up
                procs[gone].communicate()
                left = "rx" if gone == "tx" else "tx"
                out, err = procs[left].communicate(timeout=60)
                self.assertEqual(procs[left].returncode, 1, err)
                self.assertRegex(err.decode(), r"^kestrel: .* \(exit status 1\)\n$")
                if left == "tx":  # sending, it tells a carrier loss from a time-out
                    self.assertEqual(err.decode(), "kestrel: Carrier lost (exit status 1)\n")
                if left == "rx":
                    kept = self.received("DATA.BAD")
                    self.assertIsNone(self.received("DATA.BIN"))
                    self.assertGreater(len(kept), 0)
                    self.assertEqual(kept, CONTENT[:len(kept)], "the partial file is a prefix")

    def wait_listening(self, proc, port):
        deadline = time.monotonic() + kp.EVENT_TIMEOUT
        while not listening(port):
            self.assertLess(time.monotonic(), deadline, "the listening side never listened")
            self.assertIsNone(proc.poll(), "the listening side ended")
            time.sleep(0.02)

    def test_a_listener_waiting_for_a_caller_ends_on_a_signal(self):
        # Nothing else reaches it while it waits: no form, nothing on standard
        # error but the outcome, and the port is free again.
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                port = free_port()
                proc = self.start("rx", ["/rx/bbs"], f"tcp-listen:127.0.0.1:{port}")
                self.wait_listening(proc, port)
                proc.send_signal(number)
                out, err = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 1, err)
                self.assertEqual(err.decode(), "kestrel: interrupted (exit status 1)\n")
                self.assertEqual(out, b"")
                self.assertFalse(listening(port))

    def test_a_telnet_call_waiting_for_binary_mode_ends_on_a_signal_or_esc(self):
        # The peer takes the call and never answers our offers: up to 30 s of
        # negotiation, which a stop signal, and ESC, end at once.
        def silent_peer():
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            return listener, listener.getsockname()[1]

        def offers_heard(listener):
            listener.settimeout(kp.EVENT_TIMEOUT)
            peer, _ = listener.accept()
            peer.settimeout(kp.EVENT_TIMEOUT)
            self.assertTrue(peer.recv(64).startswith(b"\xff"), "our telnet offers")
            return peer

        listener, port = silent_peer()
        with listener:
            proc = self.start("rx", ["/rx/bbs"], f"telnet:127.0.0.1:{port}")
            with offers_heard(listener):
                proc.send_signal(signal.SIGTERM)
                out, err = proc.communicate(timeout=60)
        self.assertEqual((proc.returncode, err.decode(), out), (1, "kestrel: interrupted (exit status 1)\n", b""))
        if not os.path.exists(TMUX):
            self.skipTest("tmux is not installed")
        listener, port = silent_peer()
        with listener, Panes() as panes:
            panes.run("rx", f"{kp.build_path('kestrel')} /rx", cwd=self.folder("rx"),
                      env={"KESTREL_COM1": f"telnet:127.0.0.1:{port}"})
            with offers_heard(listener):
                panes.keys("rx", "Escape")
                self.assertEqual(panes.exit_status("rx", timeout=60), 1)
                self.assertIn("kestrel: interrupted (exit status 1)", panes.screen("rx", joined=True))

    def test_the_form_says_what_a_listener_waits_for_and_esc_ends_the_wait(self):
        if not os.path.exists(TMUX):
            self.skipTest("tmux is not installed")
        port = free_port()
        with Panes() as panes:
            panes.run("rx", f"{kp.build_path('kestrel')} /rx", cwd=self.folder("rx"),
                      env={"KESTREL_COM1": f"tcp-listen:127.0.0.1:{port}"})
            panes.expect("rx", f"Waiting for a caller on 127.0.0.1:{port}", timeout=kp.EVENT_TIMEOUT)
            panes.keys("rx", "Escape")
            self.assertEqual(panes.exit_status("rx", timeout=30), 1)
            self.assertIn("kestrel: interrupted (exit status 1)", panes.screen("rx"))
        self.assertFalse(listening(port))

    def test_wirings_that_cannot_work_end_with_1_and_say_why(self):
        port = free_port()  # nobody listens there
        cases = (
            (f"tcp:127.0.0.1:{port}", "cannot connect to 127.0.0.1:"),
            ("tcp:127.0.0.1", "expected tcp:HOST:PORT"),
            ("tcp-listen:port", "expected tcp-listen:[ADDR:]PORT"),
            # A port number out of range is named, never taken modulo 65536
            # (99999 would listen on 34463, 70000 call 4464).
            ("tcp-listen:99999", "tcp-listen:99999: port 99999 is not a port number (1 to 65535)"),
            ("tcp-listen:127.0.0.1:0", "tcp-listen:127.0.0.1:0: port 0 is not a port number (1 to 65535)"),
            ("tcp:127.0.0.1:70000", "tcp:127.0.0.1:70000: port 70000 is not a port number (1 to 65535)"),
            ("telnet:127.0.0.1:65536", "port 65536 is not a port number (1 to 65535)"),
        )
        for wiring, message in cases:
            with self.subTest(wiring=wiring):
                proc = self.start("rx", ["/rx/bbs"], wiring)
                out, err = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 1)
                self.assertIn(message, err.decode())
                self.assertRegex(err.decode(), r"^kestrel: COM1: .* \(exit status 1\)\n$", "at once, in one line")
                self.assertEqual(out, b"")


if __name__ == "__main__":
    unittest.main()
