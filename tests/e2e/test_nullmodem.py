#!/usr/bin/env python3
"""The virtual null-modem cable (build/nullmodem) between two programs' ends:
relaying, pacing, the speed label, faults from a seed, the cut, an end closed
and reopened, the stop on a signal, the statistics and the command line."""

import errno
import os
import select
import signal
import subprocess
import tempfile
import termios
import time
import unittest

BUILD = os.environ.get("KESTREL_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
TOOL = os.path.join(BUILD, "nullmodem")
WAIT = 10.0  # bound on any wait for the cable; never reached when it works
KINDS = ("flush", "keep", "usb")


class Cable:
    """A running nullmodem with its ends linked in a scratch folder."""

    def __init__(self, *options):
        self.folder = tempfile.TemporaryDirectory(prefix="nullmodem-")
        self.a = os.path.join(self.folder.name, "a")
        self.b = os.path.join(self.folder.name, "b")
        self.ready = os.path.join(self.folder.name, "ready")
        self.stats_path = os.path.join(self.folder.name, "stats")
        self.process = subprocess.Popen(
            [TOOL, *options, "--stats", self.stats_path, "--ready-file", self.ready, self.a, self.b],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + WAIT
        while not os.path.exists(self.ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the cable did not come up: %r" % (self.process.communicate(),))
            time.sleep(0.01)
        self.fds = []

    def open(self, path):
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.fds.append(fd)
        return fd

    def close(self, fd):
        self.fds.remove(fd)
        os.close(fd)

    def stop(self, signal_number=signal.SIGTERM):
        """Stops the cable; returns its exit status and its statistics as a dict."""
        for fd in self.fds:
            os.close(fd)
        self.fds = []
        if self.process.poll() is None:
            self.process.send_signal(signal_number)
        self.out, self.err = self.process.communicate(timeout=WAIT)
        stats = {}
        if os.path.exists(self.stats_path):
            with open(self.stats_path) as f:
                stats = dict(line.split(" ", 1) for line in f.read().splitlines())
        return self.process.returncode, {k: v.strip() for k, v in stats.items()}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.stop(signal.SIGKILL)
        self.folder.cleanup()


def pump(writes, wants, until_end=False):
    """Writes each fd's bytes while reading the fds in wants; returns what each
    of those got and which saw their end (end of file or EIO).  Stops when
    each has its wanted count, or (until_end) when all have seen their end,
    or after WAIT."""
    got = {fd: bytearray() for fd in wants}
    ended = set()
    pending = {fd: memoryview(data) for fd, data in writes.items()}
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if until_end and len(ended) == len(wants):
            break
        if not until_end and all(len(got[fd]) >= n for fd, n in wants.items()):
            break
        r, w, _ = select.select([fd for fd in wants if fd not in ended],
                                [fd for fd, data in pending.items() if len(data)], [], 0.1)
        for fd in r:
            try:
                data = os.read(fd, 65536)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                data = b""
            if data:
                got[fd].extend(data)
            else:
                ended.add(fd)
        for fd in w:
            try:
                pending[fd] = pending[fd][os.write(fd, pending[fd][:4096]):]
            except OSError as e:
                if e.errno == errno.EIO:
                    pending[fd] = memoryview(b"")  # that end is gone
                elif e.errno != errno.EAGAIN:
                    raise
    return got, ended


def pattern(n, salt=0):
    return bytes((i * 7 + salt + (i >> 8)) & 0xFF for i in range(n))


class Relaying(unittest.TestCase):
    def test_bytes_pass_both_ways_unchanged_when_unpaced(self):
        ab, ba = pattern(100000), pattern(50000, 3)  # every byte value, control characters included
        with Cable() as cable:
            a, b = cable.open(cable.a), cable.open(cable.b)
            got, _ = pump({a: ab, b: ba}, {a: len(ba), b: len(ab)})
            self.assertEqual(bytes(got[b]), ab)
            self.assertEqual(bytes(got[a]), ba)
            status, stats = cable.stop()
        self.assertEqual(status, 0)
        self.assertEqual(stats["a_to_b_bytes"], str(len(ab)))
        self.assertEqual(stats["a_to_b_delivered"], str(len(ab)))
        self.assertEqual(stats["b_to_a_delivered"], str(len(ba)))
        self.assertEqual(stats["cut"], "no")
        self.assertEqual(cable.out, b"")

    def test_a_receiver_that_does_not_read_loses_nothing(self):
        data = pattern(100000)
        for kind in KINDS:
            with self.subTest(kind=kind), Cable("--kind", kind) as cable:
                a, b = cable.open(cable.a), cable.open(cable.b)
                written = 0
                for _ in range(20):  # fill both ptys and the cable while B reads nothing
                    try:
                        written += os.write(a, data[written:written + 4096])
                    except BlockingIOError:
                        time.sleep(0.01)
                self.assertLess(written, len(data))
                got, _ = pump({a: data[written:]}, {b: len(data)})
                self.assertEqual(bytes(got[b]), data)
                self.assertEqual(cable.stop()[0], 0)

    def test_pacing_carries_about_a_tenth_of_the_bps_in_bytes(self):
        data = pattern(1000)
        for kind in KINDS:
            with self.subTest(kind=kind), Cable("--kind", kind, "--bps", "9600") as cable:
                a, b = cable.open(cable.a), cable.open(cable.b)
                started = time.monotonic()
                got, _ = pump({a: data}, {b: len(data)})
                elapsed = time.monotonic() - started
                self.assertEqual(bytes(got[b]), data)
                # 1000 bytes of 10 bits at 9600 bps take 1.04 s on the line.
                self.assertGreater(elapsed, 0.95)
                status, stats = cable.stop()
                self.assertEqual(status, 0)
                self.assertEqual(stats["bps"], "9600")

    def test_ends_read_back_the_cable_speed_and_are_raw(self):
        for bps, speed in (("9600", termios.B9600), ("115200", termios.B115200)):
            with self.subTest(bps=bps), Cable("--bps", bps) as cable:
                for path in (cable.a, cable.b):
                    fd = cable.open(path)
                    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
                    self.assertEqual((ispeed, ospeed), (speed, speed))
                    self.assertEqual(lflag & (termios.ICANON | termios.ECHO | termios.ISIG), 0)
                    self.assertEqual(oflag & termios.OPOST, 0)
                    self.assertEqual(cflag & termios.CSIZE, termios.CS8)
                self.assertEqual(cable.stop()[0], 0)

    def test_a_flush_drops_what_the_kind_of_cable_drops(self):
        # At 9600 bps a byte takes 1.04 ms: of 2000 bytes written at once, the
        # line has begun some 100 when the writer flushes its output 0.1 s
        # later.  Between serial ports the rest never arrives; a cable that
        # keeps what it read (socat) carries it all; a USB adapter's chip
        # still sends the 256 bytes it holds.
        for kind, kept, flushes in (("flush", 0, 1), ("keep", None, 0), ("usb", 256, 1)):
            with self.subTest(kind=kind), Cable("--kind", kind, "--bps", "9600") as cable:
                a, b = cable.open(cable.a), cable.open(cable.b)
                os.write(a, pattern(2000))
                time.sleep(0.1)
                termios.tcflush(a, termios.TCOFLUSH)
                got, _ = pump({}, {b: 2000})  # waits until nothing more comes (bounded)
                status, stats = cable.stop()
                self.assertEqual(status, 0)
                self.assertEqual(stats["kind"], kind)
                self.assertEqual(bytes(got[b]), pattern(2000)[:len(got[b])], "what came is the stream's start")
                self.assertEqual(int(stats["a_to_b_flushes"]), flushes)
                self.assertEqual(int(stats["a_to_b_flushed"]) + int(stats["a_to_b_delivered"]), 2000, stats)
                if kept is None:
                    self.assertEqual(len(got[b]), 2000)
                    self.assertNotIn("a_to_b_flush_drops", stats)
                else:
                    begun = len(got[b]) - kept
                    self.assertTrue(50 < begun < 1000, "the line had begun some 100: %r" % stats)
                    self.assertEqual(stats["a_to_b_flush_drops"], stats["a_to_b_flushed"])

    def test_a_cable_takes_as_far_ahead_of_the_line_as_its_kind_holds(self):
        # At 9600 bps the line carries some 100 bytes in the 0.1 s given: a
        # serial port's driver takes 4 KiB ahead of it, a cable that keeps
        # what it read takes all that comes up to its hold of 16 KiB, and
        # the rest waits in the writer's pty (some 20 KiB).
        for kind, ahead in (("flush", 4096), ("keep", 16384), ("usb", 16384)):
            with self.subTest(kind=kind), Cable("--kind", kind, "--bps", "9600") as cable:
                a, b = cable.open(cable.a), cable.open(cable.b)
                written = 0
                end = time.monotonic() + 0.3
                while time.monotonic() < end:  # as much as the cable and the pty take
                    try:
                        written += os.write(a, pattern(4096))
                    except BlockingIOError:
                        time.sleep(0.01)
                self.assertGreater(written, ahead)
                termios.tcflush(a, termios.TCOFLUSH)  # what waits in the pty goes: the cable stops at once
                status, stats = cable.stop()
                self.assertEqual(status, 0)
                held = int(stats["a_to_b_held_max"])
                self.assertTrue(ahead <= held <= ahead + 200, stats)

    def test_a_held_end_backs_up_and_then_flows(self):
        # Bytes toward B are held 0.15 s in every 0.2 s: 500 bytes at 19200 bps
        # (0.26 s on a free line) need well over 0.45 s.
        data = pattern(500)
        with Cable("--bps", "19200", "--stall-b-every", "0.2", "--stall-for", "0.15") as cable:
            a, b = cable.open(cable.a), cable.open(cable.b)
            started = time.monotonic()
            got, _ = pump({a: data}, {b: len(data)})
            self.assertEqual(bytes(got[b]), data)
            self.assertGreater(time.monotonic() - started, 0.45)
            self.assertEqual(cable.stop()[0], 0)


class Faults(unittest.TestCase):
    def damaged(self, seed, *faults):
        """Sends 20000 bytes A to B through a cable that is pulled once they
        have crossed it; returns what B got and the statistics."""
        data = pattern(20000)
        with Cable(*faults, "--seed", str(seed), "--cut-after-bytes", str(len(data))) as cable:
            a, b = cable.open(cable.a), cable.open(cable.b)
            got, ended = pump({a: data}, {b: 0}, until_end=True)
            self.assertIn(b, ended)
            status, stats = cable.stop()
        self.assertEqual(status, 0)
        return bytes(got[b]), stats

    def test_same_seed_same_damage(self):
        data = pattern(20000)
        for faults in (("--drop", "0.01"), ("--ber", "0.001"), ("--drop", "0.01", "--ber", "0.001")):
            with self.subTest(faults=faults):
                first, stats = self.damaged(7, *faults)
                again, _ = self.damaged(7, *faults)
                other, _ = self.damaged(8, *faults)
                self.assertNotEqual(first, data)
                self.assertEqual(first, again)
                self.assertNotEqual(first, other)
                dropped = int(stats["a_to_b_dropped"])
                self.assertEqual(len(first), len(data) - dropped)
                self.assertEqual(dropped > 0, "--drop" in faults)
                self.assertEqual(int(stats["a_to_b_bits_flipped"]) > 0, "--ber" in faults)
                if "--drop" not in faults:
                    flipped = sum(bin(x ^ y).count("1") for x, y in zip(first, data))
                    self.assertEqual(flipped, int(stats["a_to_b_bits_flipped"]))


class Cut(unittest.TestCase):
    def test_a_cut_stops_both_ways_and_both_programs_see_their_line_end(self):
        data = pattern(3000)
        for options, reason in ((("--cut-after-bytes", "1000"), "bytes"),
                                (("--bps", "9600", "--cut-after-seconds", "0.3"), "seconds")):
            with self.subTest(reason=reason), Cable(*options) as cable:
                a, b = cable.open(cable.a), cable.open(cable.b)
                got, ended = pump({a: data}, {a: 0, b: 0}, until_end=True)
                self.assertEqual(ended, {a, b})
                self.assertEqual(bytes(got[b]), data[:len(got[b])])
                if reason == "bytes":
                    self.assertEqual(len(got[b]), 1000)
                else:
                    self.assertLess(len(got[b]), len(data))
                status, stats = cable.stop()
                self.assertEqual(status, 0)
                self.assertEqual((stats["cut"], stats["cut_reason"]), ("yes", reason))


class Ends(unittest.TestCase):
    def test_an_end_closed_and_reopened_carries_again(self):
        with Cable() as cable:
            a, b = cable.open(cable.a), cable.open(cable.b)
            got, _ = pump({a: b"one"}, {b: 3})
            self.assertEqual(bytes(got[b]), b"one")
            cable.close(a)
            time.sleep(0.1)  # the cable sees the end hung up and must not spin or quit on it
            self.assertIsNone(cable.process.poll())
            a = cable.open(cable.a)
            got, _ = pump({a: b"two"}, {b: 3})
            self.assertEqual(bytes(got[b]), b"two")
            got, _ = pump({b: b"three"}, {a: 5})
            self.assertEqual(bytes(got[a]), b"three")
            self.assertEqual(cable.stop()[0], 0)

    def test_a_stop_signal_ends_it_cleanly_and_removes_its_links(self):
        for signal_number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signal_number), Cable() as cable:
                fd = cable.open(cable.b)
                self.assertTrue(os.path.islink(cable.a) and os.path.islink(cable.b))
                status, stats = cable.stop(signal_number)
                self.assertEqual(status, 0)
                self.assertFalse(os.path.lexists(cable.a) or os.path.lexists(cable.b))
                self.assertFalse(os.path.exists(cable.ready))
                self.assertEqual(stats["cut"], "no")
                del fd

    def test_statistics_go_to_stderr_and_ready_to_stdout_when_asked(self):
        with tempfile.TemporaryDirectory() as folder:
            a, b = os.path.join(folder, "a"), os.path.join(folder, "b")
            process = subprocess.Popen([TOOL, "--ready", a, b], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(process.stdout.readline(), b"ready\n")
            self.assertTrue(os.path.islink(a) and os.path.islink(b))
            process.terminate()
            out, err = process.communicate(timeout=WAIT)
        self.assertEqual((process.returncode, out), (0, b""))
        self.assertIn(b"a_to_b_bytes 0\n", err)
        self.assertIn(b"cut no\n", err)

    def test_a_path_that_is_not_a_link_is_left_alone(self):
        with tempfile.TemporaryDirectory() as folder:
            a, b = os.path.join(folder, "a"), os.path.join(folder, "b")
            with open(b, "w") as f:
                f.write("keep me")
            result = subprocess.run([TOOL, a, b], capture_output=True, timeout=WAIT)
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"not a link", result.stderr)
            with open(b) as f:
                self.assertEqual(f.read(), "keep me")
            self.assertFalse(os.path.lexists(a))


class CommandLine(unittest.TestCase):
    def test_a_bad_command_line_gets_the_usage_and_status_2(self):
        for arguments in ([], ["only-one"], ["a", "b", "c"], ["same", "same"], ["--bps", "1234", "a", "b"],
                          ["--ber", "1.5", "a", "b"], ["--drop", "x", "a", "b"], ["--frobnicate", "a", "b"],
                          ["--cut-after-bytes", "-1", "a", "b"], ["--kind", "socat", "a", "b"], ["--stall-for", "1", "a", "b"],
                          ["--stall-b-every", "1", "--stall-for", "2", "a", "b"], ["a", "b", "--seed"]):
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as folder:
                result = subprocess.run([TOOL, *arguments], capture_output=True, timeout=WAIT, cwd=folder)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(b"usage: nullmodem", result.stderr)
                self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
