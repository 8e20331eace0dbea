"""kestrel on an inherited, connected descriptor (KESTREL_COM1=fd:N), as BBS
software hands a caller's socket to an external protocol: the test parent
holds the other end, and is either the sending peer itself or a relay to a
second kestrel.  Standard output stays empty; with no terminal the outcome
is one line on standard error."""

import os
import random
import select
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
import scripted_sender  # noqa: E402

# Every byte value, so that the header byte occurs in the data and travels
# as a b_header frame.
CONTENT = bytes(random.Random(10).randrange(256) for _ in range(12000))


def start_on_descriptor(args, sock, cwd):
    """kestrel with COM1 on fd:N, N being sock's own number in the child too."""
    fd = sock.fileno()
    return kp.run_kestrel(args, f"fd:{fd}", cwd=cwd, pass_fds=[fd], stdin=subprocess.DEVNULL)


def finish(proc, timeout=60):
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, out, err.decode(errors="replace")


def relay(a, b, until, timeout=120):
    """Copies bytes both ways between sockets a and b until until() is true."""
    deadline = time.monotonic() + timeout
    ends = {a: b, b: a}
    while not until():
        if time.monotonic() > deadline:
            raise AssertionError("the relayed transfer did not finish")
        ready, _, _ = select.select(list(ends), [], [], 0.05)
        for s in ready:
            data = s.recv(65536)
            if data:
                # What is sent to a side that has ended is lost, as on a
                # network (the receiver's repeated last b_ack, say).
                try:
                    ends[s].sendall(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass


class OnDescriptor(kp.ProgramsCase):
    def test_a_receiver_on_a_socket_takes_the_file_from_the_parent(self):
        ours, theirs = socket.socketpair()
        rx = self.folder("rx")
        proc = start_on_descriptor(["/rx/bbs"], theirs, rx)
        self.procs.append(proc)
        theirs.close()  # the child holds it now
        result = scripted_sender.send_file(ours.fileno(), "DATA.BIN", CONTENT)
        status, out, err = finish(proc)
        ours.close()
        self.assertEqual(status, 0, err)
        self.assertEqual(result.acks[0], 0)
        self.assertEqual([e for e in result.events if e.kind not in ("frame", "data")], [])
        with open(os.path.join(rx, "DATA.BIN"), "rb") as f:
            self.assertEqual(f.read(), CONTENT)
        self.assertEqual(out, b"", "standard output carries nothing")
        self.assertRegex(err, r"^kestrel: .* \(exit status 0\)\n$")

    def test_a_partial_file_from_an_earlier_receive_is_continued(self):
        rx = self.folder("rx")
        with open(os.path.join(rx, "DATA.BAD"), "wb") as f:
            f.write(CONTENT[:5000])
        ours, theirs = socket.socketpair()
        proc = start_on_descriptor(["/rx/bbs"], theirs, rx)
        self.procs.append(proc)
        theirs.close()
        result = scripted_sender.send_file(ours.fileno(), "DATA.BIN", CONTENT)
        status, _, err = finish(proc)
        ours.close()
        self.assertEqual(status, 0, err)
        self.assertEqual(result.acks[0], 5000 - 4096, "the b_ack asks for the partial's last 4096 bytes again")
        with open(os.path.join(rx, "DATA.BIN"), "rb") as f:
            self.assertEqual(f.read(), CONTENT)
        self.assertFalse(os.path.exists(os.path.join(rx, "DATA.BAD")))

    def test_two_copies_on_sockets_joined_by_a_relay(self):
        tx_ours, tx_theirs = socket.socketpair()
        rx_ours, rx_theirs = socket.socketpair()
        tx, rx = self.folder("tx"), self.folder("rx")
        with open(os.path.join(tx, "DATA.BIN"), "wb") as f:
            f.write(CONTENT)
        receiver = start_on_descriptor(["/rx/bbs"], rx_theirs, rx)
        sender = start_on_descriptor(["/tx/bbs", "DATA.BIN"], tx_theirs, tx)
        self.procs += [receiver, sender]
        tx_theirs.close()
        rx_theirs.close()
        relay(tx_ours, rx_ours, lambda: sender.poll() is not None and receiver.poll() is not None)
        tx_ours.close()
        rx_ours.close()
        for proc in (sender, receiver):
            status, out, err = finish(proc)
            self.assertEqual(status, 0, err)
            self.assertEqual(out, b"")
        with open(os.path.join(rx, "DATA.BIN"), "rb") as f:
            self.assertEqual(f.read(), CONTENT)

    def test_a_descriptor_that_is_not_open_or_not_a_number_is_refused(self):
        for wiring, message in (("fd:77", "descriptor 77 is not open"), ("fd:x", "fd:x: expected fd:N"),
                                ("fd:", "fd:: expected fd:N")):
            with self.subTest(wiring=wiring):
                proc = subprocess.run([kp.build_path("kestrel"), "/rx/bbs"], cwd=self.folder("rx"),
                                      env=dict(os.environ, KESTREL_COM1=wiring), stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=30)
                self.assertEqual(proc.returncode, 1)
                # Reported as the run's failure: the reason on its last line.
                self.assertEqual(proc.stderr.decode().splitlines()[-1],
                                 f"kestrel: COM1: {message} (exit status 1)")
                self.assertEqual(proc.stdout, b"")


if __name__ == "__main__":
    unittest.main()
