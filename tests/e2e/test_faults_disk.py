"""A disk that fills up while the receiver writes: the receive fails with a
message that says so (never a success), the sender is told and fails too,
the partial file under ".BAD" holds nothing but the file's own start, and a
later run with room continues it to a file identical to the original.

Two ways to fill the disk: a file-size limit (RLIMIT_FSIZE, as "ulimit -f"
gives it; the kernel then also sends SIGXFSZ, which by default ends a
process on the spot), and a small tmpfs where mounting is allowed."""

import os
import random
import resource
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402

NAME = "FULL.BIN"
BAD = "FULL.BAD"
CONTENT = random.Random(9).randbytes(200_000)
LIMIT = 60_000


class LimitedSide(rig.Side):
    """A kestrel whose files may not grow past `limit` bytes; SIGXFSZ as the
    user's shell would leave it (default), or ignored."""

    def __init__(self, side, limit, ignore_signal=False):
        super().__init__(side.workdir, side.args, side.env["KESTREL_COM1"])
        self.limit = limit
        self.ignore_signal = ignore_signal

    def start(self):
        def limit_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.limit, resource.RLIM_INFINITY))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN if self.ignore_signal else signal.SIG_DFL)

        self.started = time.monotonic()
        self.errors = open(self.workdir + ".stderr", "wb")
        self.proc = subprocess.Popen([rig.build_path("kestrel")] + self.args, cwd=self.workdir, env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.errors,
                                     preexec_fn=limit_files, restore_signals=False)
        return self


def run_limited(root, cable, limit, ignore_signal):
    tx, rx = rig.make_sides(root, NAME, CONTENT, cable)
    rx = LimitedSide(rx, limit, ignore_signal)
    tx.start()
    time.sleep(rig.RECEIVER_DELAY)
    rx.start()
    result = rig.PairResult(tx, rx, NAME)
    result.tx_rc = tx.wait(60)
    result.rx_rc = rx.wait(30)
    result.cable_stats = cable.stop()
    result.snapshot()
    return result


class FullDisk(unittest.TestCase):
    def assert_failed_and_kept_a_true_prefix(self, full, room):
        self.assertEqual(full.rx_rc, 1, full.describe())
        self.assertIn("Write error", full.rx_stderr, full.describe())
        self.assertEqual(full.tx_rc, 1, full.describe())
        self.assertEqual(full.rx_files(), [BAD], full.describe())
        partial = full.received(BAD)
        self.assertLessEqual(len(partial), room)
        self.assertEqual(partial, CONTENT[:len(partial)], "the partial file is the file's start")

    def assert_resumed_to_the_whole_file(self, root):
        with rig.Cable() as cable:
            done = rig.run_pair(cable, NAME, CONTENT, root=root, timeout=60)
        self.assertEqual((done.tx_rc, done.rx_rc), (0, 0), done.describe())
        self.assertEqual(done.rx_files(), [NAME], done.describe())
        self.assertEqual(rig.sha256(done.received()), rig.sha256(CONTENT))

    def test_file_size_limit(self):
        for ignore_signal in (True, False):
            with self.subTest(sigxfsz="ignored" if ignore_signal else "default"), rig.scratch() as root:
                with rig.Cable() as cable:
                    full = run_limited(root, cable, LIMIT, ignore_signal)
                self.assert_failed_and_kept_a_true_prefix(full, LIMIT)
                self.assert_resumed_to_the_whole_file(root)

    def test_small_file_system(self):
        with rig.scratch() as root:
            rx_dir = os.path.join(root, "rx")
            os.makedirs(rx_dir)
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", rx_dir],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
            if not mounted:
                self.skipTest("mounting a tmpfs is not allowed here")
            try:
                with rig.Cable() as cable:
                    full = rig.run_pair(cable, NAME, CONTENT, root=root, timeout=60)
                self.assert_failed_and_kept_a_true_prefix(full, 64 * 1024)
                subprocess.run(["mount", "-o", "remount,size=1m", rx_dir], check=True)
                self.assert_resumed_to_the_whole_file(root)
            finally:
                subprocess.run(["umount", "-l", rx_dir], check=False)


if __name__ == "__main__":
    unittest.main()
