"""kestrel run as from cron or a service: no terminal at all (a session of
its own, so no controlling terminal; standard input from /dev/null, standard
output and error into files).  A transfer over the null-modem cable works,
standard output stays empty, and each run tells its outcome as one line on
standard error: the status form's last message and the exit status.  A run
without /bbs does not wait for a key that can never come.  With
KESTREL_PROGRESS=line the log gets a progress line every few seconds."""

import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402

CONTENT = bytes(random.Random(14).randrange(256) for _ in range(30000))
OUTCOME = r"^kestrel: (?P<message>.+) \(exit status (?P<status>[01])\)\n$"


class WithNoTerminal(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.work = self.dir.name
        self.cable = None
        self.procs = []
        for side in ("tx", "rx"):
            os.makedirs(os.path.join(self.work, side))

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if self.cable:
            self.cable.terminate()
            self.cable.wait(timeout=10)
        self.dir.cleanup()

    def start(self, side, args, com1, env=None):
        """kestrel in a session of its own, its output into SIDE.out and SIDE.err."""
        with open(os.path.join(self.work, f"{side}.out"), "wb") as out, \
                open(os.path.join(self.work, f"{side}.err"), "wb") as err:
            proc = subprocess.Popen([kp.build_path("kestrel")] + args, cwd=os.path.join(self.work, side),
                                    env=dict(os.environ, KESTREL_COM1=com1, **(env or {})),
                                    stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, start_new_session=True)
        self.procs.append(proc)
        return proc

    def output(self, side):
        with open(os.path.join(self.work, f"{side}.out"), "rb") as out, \
                open(os.path.join(self.work, f"{side}.err")) as err:
            return out.read(), err.read()

    def start_cable(self):
        ready = os.path.join(self.work, "ready")
        self.cable = subprocess.Popen([kp.build_path("nullmodem"), "--bps", "115200", "--ready-file", ready,
                                       os.path.join(self.work, "A"), os.path.join(self.work, "B")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(ready) and os.path.getsize(ready) > 0):
            self.assertLess(time.monotonic(), deadline, "the cable never became ready")
            time.sleep(0.05)

    def test_the_setting_has_no_terminal(self):
        probe = subprocess.run(["sh", "-c", "exec 3<>/dev/tty"], stdin=subprocess.DEVNULL,
                               capture_output=True, start_new_session=True)
        self.assertNotEqual(probe.returncode, 0, "/dev/tty must not open in a session of its own")

    def test_a_transfer_works_and_each_side_tells_its_outcome_in_one_line(self):
        self.start_cable()
        with open(os.path.join(self.work, "tx", "DATA.BIN"), "wb") as f:
            f.write(CONTENT)
        receiver = self.start("rx", ["/rx/bbs"], os.path.join(self.work, "B"))
        sender = self.start("tx", ["/tx/bbs", "DATA.BIN"], os.path.join(self.work, "A"))
        for side, proc in (("tx", sender), ("rx", receiver)):
            self.assertEqual(proc.wait(timeout=120), 0, self.output(side))
            out, err = self.output(side)
            self.assertEqual(out, b"", f"{side}: nothing on standard output")
            self.assertRegex(err, OUTCOME)
            self.assertIn("(exit status 0)", err)
        with open(os.path.join(self.work, "rx", "DATA.BIN"), "rb") as f:
            self.assertEqual(f.read(), CONTENT)

    def test_progress_lines_in_the_log_when_asked_for(self):
        # About 6 s at 115200 bps: a line every few seconds, the last figures
        # at the end, then the outcome.  Asked for on one side only: the
        # other stays quiet.
        self.start_cable()
        with open(os.path.join(self.work, "tx", "DATA.BIN"), "wb") as f:
            f.write(CONTENT * 3)
        receiver = self.start("rx", ["/rx/bbs"], os.path.join(self.work, "B"))
        sender = self.start("tx", ["/tx/bbs", "DATA.BIN"], os.path.join(self.work, "A"),
                            env={"KESTREL_PROGRESS": "line"})
        for side, proc in (("tx", sender), ("rx", receiver)):
            self.assertEqual(proc.wait(timeout=120), 0, self.output(side))
        _, err = self.output("tx")
        *progress, outcome = err.splitlines(keepends=True)
        self.assertRegex(outcome, OUTCOME)
        self.assertGreaterEqual(len(progress), 2, err)
        for line in progress:
            self.assertRegex(line, r"^kestrel: \d+/%d bytes +\d+%%" % (3 * len(CONTENT)))
        self.assertRegex(progress[-1], r"^kestrel: %d/%d bytes 100%%" % (3 * len(CONTENT), 3 * len(CONTENT)))
        self.assertRegex(self.output("rx")[1], OUTCOME)

    def test_a_failed_run_without_bbs_ends_and_says_why(self):
        # Not /bbs: the end alarm would wait for a key; with no keyboard the run ends.
        cases = (
            (["/tx", "MISSING.BIN"], 'File not found: "MISSING.BIN": No such file or directory'),
            ([], "KESTREL [/port=2][/baud=300][/tx][/rx][/off][/bbs] [filename...]"),
        )
        for args, message in cases:
            with self.subTest(args=args):
                proc = self.start("tx", args, "/dev/null")
                self.assertEqual(proc.wait(timeout=60), 1)
                out, err = self.output("tx")
                self.assertEqual(out, b"")
                self.assertEqual(err, f"kestrel: {message} (exit status 1)\n")


if __name__ == "__main__":
    unittest.main()
