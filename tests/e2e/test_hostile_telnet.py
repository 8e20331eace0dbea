"""A telnet caller that cannot be trusted, against kestrel on telnet-listen:
one that never answers the offers and sends data, and one that agrees to
binary mode, then floods option requests and reads nothing.  Each run ends
by itself with its message, and kestrel's memory (its peak resident size)
stays small all the while."""

import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from test_tcp import free_port, listening  # noqa: E402

IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251
BINARY, SGA = 0, 3
AGREED = bytes([IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA])
MEMORY_BOUND = 64 << 20
TICK = 65536 / 1193180
# A sanitized build carries its shadow and quarantine: the bound is on what
# the flood adds to what kestrel holds once the call is taken.
SANITIZED = "ASAN_OPTIONS" in os.environ


def without_telnet(raw):
    """What a telnet peer reads as data: IAC IAC is 0xFF, IAC and a verb and
    an option are taken out."""
    out, at = bytearray(), 0
    while at < len(raw):
        if raw[at] != IAC:
            out.append(raw[at])
            at += 1
        elif raw[at + 1:at + 2] == bytes([IAC]):
            out.append(IAC)
            at += 2
        else:
            at += 3
    return bytes(out)


def peak_resident(pid):
    """VmHWM of a running process in bytes; None once it has ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


class TelnetFloods(kp.ProgramsCase):
    def call(self, args=("/rx/bbs",)):
        port = free_port()
        # The caller's window small, so that a caller that reads nothing
        # soon leaves kestrel's bytes waiting.
        proc = kp.run_kestrel(list(args), f"telnet-listen:127.0.0.1:{port}", cwd=self.folder("here"),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.procs.append(proc)
        deadline = time.monotonic() + 60
        while not listening(port):
            self.assertLess(time.monotonic(), deadline, "kestrel never listened")
            self.assertIsNone(proc.poll(), "kestrel ended before it listened")
            time.sleep(0.05)
        caller = socket.socket()
        caller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        caller.connect(("127.0.0.1", port))
        self.addCleanup(caller.close)
        return proc, caller

    def flood(self, proc, caller, chunk, bound):
        """Sends chunk again and again, as fast as kestrel takes it, until
        kestrel ends (or bound seconds pass, or its memory passes the bound:
        then it is killed).  -> (seconds to its end or None, peak bytes)."""
        caller.setblocking(False)
        began = time.monotonic()
        base = peak_resident(proc.pid) or 0 if SANITIZED else 0
        peak, unsent = 0, b""
        while proc.poll() is None and time.monotonic() - began < bound:
            try:
                # Whole chunks, one after the other: a command cut in two
                # and then sent again from its start would carry data bytes.
                unsent = unsent or chunk
                unsent = unsent[caller.send(unsent):]
            except BlockingIOError:
                time.sleep(0.001)
            except OSError:  # kestrel has closed the call
                time.sleep(0.01)
            seen = peak_resident(proc.pid)
            if seen is not None:
                peak = max(peak, seen - base)
            if peak > MEMORY_BOUND:
                break
        ended = time.monotonic() - began if proc.poll() is not None else None
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        return ended, peak

    def ended_small(self, proc, ended, peak, message, what):
        """kestrel ended by itself with message, its memory small all the
        while; the figures are shown.  -> its standard error."""
        errors = proc.stderr.read().decode(errors="replace")
        self.assertLess(peak, MEMORY_BOUND, f"peak resident {peak >> 20} MiB")
        self.assertIsNotNone(ended, "kestrel still held the call")
        self.assertEqual(proc.returncode, 1, errors)
        self.assertIn(message, errors)
        print(f"\n{what}: ended after {ended:.1f} s, peak {peak / 2**20:.1f} MiB", file=sys.stderr)
        return errors

    def test_a_caller_that_never_answers_and_sends_data(self):
        proc, caller = self.call()
        ended, peak = self.flood(proc, caller, b"A" * 65536, 60)
        errors = self.ended_small(proc, ended, peak, "does not speak binary telnet", "no answers, data")
        self.assertLess(ended, 20, errors)  # at once, well before the wait for an answer ends

    def test_a_caller_that_floods_option_requests_and_reads_nothing(self):
        proc, caller = self.call()
        caller.sendall(AGREED)
        # Every option both ways, again and again; nothing is ever read.
        requests = b"".join(bytes([IAC, verb, option]) for option in range(256) if option not in (BINARY, SGA)
                            for verb in (WILL, DO))
        # The flood is taken and answered as a whole, but brings no data:
        # the receiver's ten 'S' (about 30 s) end the run.
        ended, peak = self.flood(proc, caller, requests * 20, 90)
        self.ended_small(proc, ended, peak, "Error on initialize block", "option flood")

    def test_a_caller_that_stops_reading_loses_the_line(self):
        # kestrel sends; the caller takes the announcement, answers it, then
        # reads nothing more and floods requests: the stalled writer loses
        # the line after 270 ticks, as on any line that takes nothing.
        with open(os.path.join(self.folder("here"), "BIG.BIN"), "wb") as f:
            f.write(bytes(range(256)) * 32768)  # 8 MiB: more than the sockets hold
        proc, caller = self.call(("/tx/bbs", "BIG.BIN"))
        caller.sendall(AGREED)
        received, init = b"", None
        caller.settimeout(0.1)
        deadline = time.monotonic() + kp.EVENT_TIMEOUT
        next_start = time.monotonic() + 1.5
        while init is None and time.monotonic() < deadline:
            if time.monotonic() >= next_start:
                caller.sendall(bytes([kp.START_BYTE]))
                next_start += 3
            try:
                received += caller.recv(4096)
            except socket.timeout:
                continue
            init = next((e for e in kp.parse(without_telnet(received)) if e.kind == "frame" and e.type == kp.B_INIT),
                        None)
        self.assertIsNotNone(init, "no b_init")
        caller.sendall(kp.b_ack(0).replace(bytes([IAC]), bytes([IAC, IAC])))
        requests = b"".join(bytes([IAC, WILL, option]) for option in range(4, 256))
        ended, peak = self.flood(proc, caller, requests * 20, 270 * TICK + 30)
        self.ended_small(proc, ended, peak, "Carrier lost", "stopped reading")


if __name__ == "__main__":
    unittest.main()
