"""Several files in one run: "kestrel /tx A B C" sends each as one whole
transfer, back to back, each b_init saying how many files follow.  Our
receiver takes them all in one run; a receiver that keeps to the original
(literal_peer.LiteralReceiver) ends after each file and is started again
for the next, the sender waiting for its 'S' each time.  A file the
receiver refuses is skipped on both sides and the batch goes on.  The
pairs run side by side, each over its own cable."""

import os
import random
import re
import sys
import unittest
from multiprocessing.pool import ThreadPool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cable_rig as rig  # noqa: E402
from literal_peer import Line, LiteralReceiver  # noqa: E402

FILES = {
    "A.TXT": rig.text_sample(20_000, seed=3),
    "B.BIN": random.Random(4).randbytes(50_000),
    "C.TXT": rig.text_sample(7_000, seed=5),
}
OLD_B = b"an older B.BIN, to be left as it is\n"
NAMES = list(FILES)


def batch_sides(root, cable, rx_setup=None, folder=None):
    tx, rx = rig.make_sides(root, NAMES[0], FILES[NAMES[0]], cable, rx_setup=rx_setup)
    for name in NAMES[1:]:
        with open(os.path.join(tx.workdir, name), "wb") as f:
            f.write(FILES[name])
    tx.args += NAMES[1:]
    if folder:
        os.makedirs(os.path.join(tx.workdir, folder))
        tx.args.insert(2, folder)
    return tx, rx


def run_batch(cable, **sides):
    root = rig.tempfile.mkdtemp(prefix="kestrel-batch-", dir=cable.dir)
    tx, rx = batch_sides(root, cable, **sides)
    tx.start()
    rx.start()
    result = rig.PairResult(tx, rx, NAMES[0])
    result.tx_rc = tx.wait(240)
    result.rx_rc = rx.wait(60)
    result.snapshot()
    return result


def put_old_b(rx_dir):
    with open(os.path.join(rx_dir, "B.BIN"), "wb") as f:
        f.write(OLD_B)


def three_literal_runs(cable):
    root = rig.tempfile.mkdtemp(prefix="kestrel-batch-", dir=cable.dir)
    tx, _ = batch_sides(root, cable)
    line = Line(cable.b)
    # One receiver run per file, each started once the one before has ended.
    return rig.run_against(tx, line, lambda: [LiteralReceiver(line).run() for _ in NAMES], timeout=120), tx


def lone_directory(cable):
    root = rig.tempfile.mkdtemp(prefix="kestrel-batch-", dir=cable.dir)
    tx, rx = rig.make_sides(root, "FOLDER", b"", cable)
    os.remove(os.path.join(tx.workdir, "FOLDER"))
    os.makedirs(os.path.join(tx.workdir, "FOLDER"))
    tx.start()
    rx.start()
    result = rig.PairResult(tx, rx, "FOLDER")
    result.tx_rc = tx.wait(120)
    result.rx_rc = rx.wait(60)
    result.snapshot()
    return result


CASES = {
    "lone directory": lone_directory,
    "whole": lambda cable: run_batch(cable),
    "refused": lambda cable: run_batch(cable, rx_setup=put_old_b),
    "directory": lambda cable: run_batch(cable, folder="FOLDER"),
    "literal": three_literal_runs,
}
results = {}


def run_case(key):
    with rig.Cable() as cable:
        results[key] = CASES[key](cable)


def setUpModule():
    with ThreadPool(len(CASES)) as pool:
        pool.map(run_case, CASES)


def last_line(stderr):
    lines = [line for line in stderr.splitlines() if line.startswith("kestrel: ")]
    return lines[-1] if lines else ""


class Batch(unittest.TestCase):
    def test_three_files_to_our_receiver_in_one_run(self):
        r = results["whole"]
        self.assertEqual((r.tx_rc, r.rx_rc), (0, 0), r.describe())
        self.assertEqual(r.rx_files(), sorted(NAMES), r.describe())
        for name, content in FILES.items():
            self.assertEqual(rig.sha256(r.received(name)), rig.sha256(content), name)
        total = sum(map(len, FILES.values()))
        self.assertEqual(last_line(r.tx_stderr),
                         f"kestrel: sent 3 files, {total} bytes: A.TXT, B.BIN, C.TXT (exit status 0)")
        self.assertEqual(last_line(r.rx_stderr),
                         f"kestrel: received 3 files, {total} bytes: A.TXT, B.BIN, C.TXT (exit status 0)")

    def test_three_runs_of_a_literal_receiver(self):
        (runs, tx_rc), tx = results["literal"]
        report = f"messages {[run.message for run in runs]}, sender {tx.stderr_text()!r}"
        self.assertEqual([run.message for run in runs], [None] * 3, report)
        self.assertEqual(tx_rc, 0, report)
        for run, (name, content) in zip(runs, FILES.items()):
            self.assertEqual(rig.sha256(run.data), rig.sha256(content), name + ": " + report)

    def test_a_refused_file_in_the_middle_is_skipped(self):
        r = results["refused"]
        self.assertEqual((r.tx_rc, r.rx_rc), (1, 1), r.describe())
        self.assertEqual(r.received("B.BIN"), OLD_B)
        for name in ("A.TXT", "C.TXT"):
            self.assertEqual(rig.sha256(r.received(name)), rig.sha256(FILES[name]), name + ": " + r.describe())
        sent = len(FILES["A.TXT"]) + len(FILES["C.TXT"])
        self.assertRegex(last_line(r.tx_stderr), re.escape(f"kestrel: sent 2 of 3 files, {sent} bytes; not sent: "
                                                           "B.BIN (End with Ctrl-X: the receiver cancelled or refused"))
        self.assertEqual(last_line(r.rx_stderr),
                         f"kestrel: received 2 of 3 files, {sent} bytes; not received: B.BIN (File exists: use /off "
                         "to replace it) (exit status 1)")

    def test_a_directory_is_refused_by_name_and_the_others_go(self):
        r = results["directory"]
        self.assertEqual(r.rx_rc, 0, "every file announced arrived: " + r.describe())
        self.assertEqual(r.tx_rc, 1, r.describe())
        self.assertEqual(r.rx_files(), sorted(NAMES), r.describe())
        self.assertIn('; not sent: "FOLDER" is a directory', last_line(r.tx_stderr))

    def test_a_sender_with_nothing_to_send_answers_the_start_byte_with_ctrl_x(self):
        r = results["lone directory"]
        self.assertEqual((r.tx_rc, r.rx_rc), (1, 1), r.describe())
        self.assertEqual(last_line(r.tx_stderr), 'kestrel: Error: the file cannot be opened for reading: "FOLDER" is '
                                                 "a directory (exit status 1)")
        # At its first 'S' that the sender hears, not after ten.
        self.assertEqual(last_line(r.rx_stderr), "kestrel: Ctrl-X abort: the sender cancelled (exit status 1)")


if __name__ == "__main__":
    unittest.main()
