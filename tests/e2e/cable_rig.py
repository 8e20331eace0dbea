"""Two copies of kestrel over the virtual null-modem cable (Python 3, standard
library only), for the end-to-end tests of whole transfers and the benchmark.

    with Cable(bps=115200, ber=1e-5) as cable:      # nullmodem A B, ready
    with Cable(kind="keep") as cable:               # a cable that keeps what it read
        result = run_pair(cable, "DATA.BIN", content)
    result.tx_rc, result.rx_rc, result.received(), result.stats (the cable's)

Each side runs in a temporary current directory of its own with stdin from
/dev/null (so no key is awaited), COM1 wired to its end of the cable, and
"/bbs".  The sender starts first and the receiver a moment later: the
sender's second of silence is then over when the first "S" comes, which
saves a start byte (about 3 s) per run.

Speeds: the virtual PC's UART paces a pty at the speed it finds on it, at
most 115200 bps.  A cable speed above that (FAST_BPS) leaves the UART
unpaced and lets the cable alone pace the line: the fast "unpaced" runs of
the tests, where size proves the stream and not the pace.
"""

import contextlib
import dataclasses
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kestrel_peer import EVENT_TIMEOUT, FrameParser, HEADER_START, build_path, preload_env  # noqa: E402

FAST_BPS = 921600
B_XOFF_MARK = 15872  # the receiver pauses the sender once its ring holds more
RECEIVER_DELAY = 0.3  # seconds between starting the sender and the receiver


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def file_sha256(path):
    with open(path, "rb") as f:
        return sha256(f.read())


def chosen_header(data):
    """The header byte the sender announces: the least frequent value of
    1..254 without 24, 22 first among equals, then the smallest."""
    counts = [data.count(bytes([value])) for value in range(256)]
    best = 22
    for value in range(1, 255):
        if value != 24 and counts[value] < counts[best]:
            best = value
    return best


def parse_stats(path):
    stats = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition(" ")
            try:
                stats[key] = float(value) if "." in value else int(value)
            except ValueError:
                stats[key] = value
    return stats


# The kinds of cable (nullmodem --kind): what a writer's flush drops of what
# the cable has read.  "flush" is the line between serial ports, "keep" a
# cable that keeps all it read (socat, ser2net), "usb" a USB adapter.
CABLE_KINDS = ("flush", "keep", "usb")


class Cable:
    """nullmodem between two link paths, A (the sender's end) and B."""

    def __init__(self, bps=FAST_BPS, ber=0, drop=0, cut_after_bytes=None, seed=1, extra=(), kind="flush"):
        self.dir = tempfile.mkdtemp(prefix="kestrel-cable-")
        self.a = os.path.join(self.dir, "A")
        self.b = os.path.join(self.dir, "B")
        self.stats_path = os.path.join(self.dir, "stats")
        self.kind = kind
        self.options = ["--kind", kind, "--bps", str(bps), "--seed", str(seed), "--stats", self.stats_path,
                        "--ready-file", os.path.join(self.dir, "ready")]
        if ber:
            self.options += ["--ber", repr(ber)]
        if drop:
            self.options += ["--drop", repr(drop)]
        if cut_after_bytes is not None:
            self.options += ["--cut-after-bytes", str(cut_after_bytes)]
        self.options += list(extra)
        self.proc = None
        self.stats = None

    def __enter__(self):
        with open(os.path.join(self.dir, "cable.log"), "wb") as log:
            self.proc = subprocess.Popen([build_path("nullmodem")] + self.options + [self.a, self.b],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        ready = os.path.join(self.dir, "ready")
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the cable did not come up: " + self.log())
            time.sleep(0.02)
        return self

    def stop(self):
        """Ends the cable and reads its statistics (once)."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.stats is None and os.path.exists(self.stats_path):
            self.stats = parse_stats(self.stats_path)
        return self.stats

    def log(self):
        try:
            with open(os.path.join(self.dir, "cable.log")) as f:
                return f.read()
        except OSError:
            return ""

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class Side:
    """One kestrel process in its own current directory."""

    def __init__(self, workdir, args, com1, env=None, log_ports=False, stdout=None, stdin=None):
        self.workdir = workdir
        self.args = list(args)
        self.env = dict(os.environ)
        self.env.update(env or {})
        self.env["KESTREL_COM1"] = com1
        self.port_log = os.path.join(workdir, "..", os.path.basename(workdir) + ".ports") if log_ports else None
        if self.port_log:
            self.port_log = os.path.abspath(self.port_log)
            self.env["KESTREL_PORT_LOG"] = self.port_log
        self.stdout = stdout
        self.stdin = stdin
        self.proc = None
        self.started = None
        self.rusage = None
        self.rc = None
        self.ended = None

    def start(self):
        self.started = time.monotonic()
        self.errors = open(self.workdir + ".stderr", "wb")
        self.proc = subprocess.Popen([build_path("kestrel")] + self.args, cwd=self.workdir, env=self.env,
                                     stdin=self.stdin if self.stdin is not None else subprocess.DEVNULL,
                                     stdout=self.stdout if self.stdout is not None else subprocess.DEVNULL,
                                     stderr=self.errors)
        return self

    def wait(self, timeout):
        """The exit status, or None when it did not end in time (then it is killed)."""
        if self.rc is not None:
            return self.rc
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self.ended = time.monotonic()
                self.rusage = usage
                self.rc = os.waitstatus_to_exitcode(status)
                self.proc.returncode = self.rc
                self.errors.close()
                return self.rc
            if time.monotonic() > deadline:
                self.kill()
                return None
            time.sleep(0.02)

    def kill(self, sig=signal.SIGKILL):
        """Sends sig; a SIGKILL is also waited for."""
        if self.rc is not None:
            return
        os.kill(self.proc.pid, sig)
        if sig == signal.SIGKILL:
            _, status, self.rusage = os.wait4(self.proc.pid, 0)
            self.ended = time.monotonic()
            self.rc = self.proc.returncode = os.waitstatus_to_exitcode(status)
            self.errors.close()

    def cpu_seconds(self):
        return None if self.rusage is None else self.rusage.ru_utime + self.rusage.ru_stime

    def stderr_text(self):
        try:
            with open(self.workdir + ".stderr", "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def sent_bytes(self):
        """What this side wrote to COM1's data register (needs log_ports)."""
        return _port_bytes(self.port_log, "out")

    def received_bytes(self):
        """What this side read from COM1's data register (needs log_ports)."""
        return _port_bytes(self.port_log, "in")


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _port_bytes(path, kind):
    out = bytearray()
    prefix = kind + " 3F8 "
    with open(path) as log:
        for line in log:
            if line.startswith(prefix):
                out.append(int(line[len(prefix):], 16))
    return bytes(out)


def frames_of(line_bytes, data_header):
    """The good frames in what one side sent: the start of the line is under
    header byte 22 up to and including the first b_ack or b_init, the rest
    under data_header.  Returns a list of frame names ("b_nak", ...)."""
    names = []
    parser = FrameParser(HEADER_START)
    for i in range(len(line_bytes)):
        events = parser.feed(line_bytes[i:i + 1])
        for e in events:
            if e.kind == "frame":
                names.append(e.name)
                if parser.header == HEADER_START and e.name in ("b_ack", "b_init"):
                    parser.header = data_header
                    # In the sender's data stream a CAN is data.
                    parser.can_bursts = e.name != "b_init"
    return names


@dataclasses.dataclass
class PairResult:
    """What a pair of runs left: exit statuses, the cable's statistics, and a
    snapshot of the receiver's directory (name -> bytes) and both stderrs,
    taken when both had ended."""
    tx: Side
    rx: Side
    name: str
    tx_rc: int = None
    rx_rc: int = None
    cable_stats: dict = None
    rx_dir: dict = None
    tx_stderr: str = ""
    rx_stderr: str = ""

    def snapshot(self):
        self.rx_dir = {}
        for entry in sorted(os.listdir(self.rx.workdir)):
            path = os.path.join(self.rx.workdir, entry)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    self.rx_dir[entry] = f.read()
            else:
                self.rx_dir[entry] = None
        self.tx_stderr = self.tx.stderr_text()
        self.rx_stderr = self.rx.stderr_text()

    def rx_files(self):
        return sorted(self.rx_dir)

    def received(self, name=None):
        return self.rx_dir.get(name or self.name)

    def describe(self):
        sizes = {k: (None if v is None else len(v)) for k, v in self.rx_dir.items()}
        return (f"tx exit {self.tx_rc}, rx exit {self.rx_rc}, rx files {sizes}, "
                f"cable {self.cable_stats}, tx stderr {self.tx_stderr!r}, rx stderr {self.rx_stderr!r}")


def make_sides(root, name, content, cable, rx_args=("/rx/bbs",), tx_args=("/tx/bbs",), rx_env=None,
               tx_env=None, log_ports=False, rx_setup=None):
    """The two working directories, the file to send, and the two sides (not started)."""
    tx_dir = os.path.join(root, "tx")
    rx_dir = os.path.join(root, "rx")
    os.makedirs(tx_dir, exist_ok=True)
    os.makedirs(rx_dir, exist_ok=True)
    path = os.path.join(tx_dir, name)
    # A file sent again is left as it is: its time stamp is part of its announcement.
    if not os.path.exists(path) or _read(path) != content:
        with open(path, "wb") as f:
            f.write(content)
    if rx_setup:
        rx_setup(rx_dir)
    tx = Side(tx_dir, list(tx_args) + [name], cable.a, tx_env, log_ports)
    rx = Side(rx_dir, list(rx_args), cable.b, rx_env, log_ports)
    return tx, rx


def run_pair(cable, name, content, root=None, timeout=240, during=None, **sides):
    """A whole transfer: sender, then receiver, both waited for (bounded);
    the cable is stopped and its statistics read.  during(tx, rx), when
    given, runs once both have started (for kills and the like)."""
    root = root or tempfile.mkdtemp(prefix="kestrel-pair-", dir=cable.dir)
    tx, rx = make_sides(root, name, content, cable, **sides)
    tx.start()
    time.sleep(RECEIVER_DELAY)
    rx.start()
    if during:
        during(tx, rx)
    result = PairResult(tx, rx, name)
    result.tx_rc = tx.wait(timeout)
    result.rx_rc = rx.wait(max(5, timeout - (time.monotonic() - tx.started)))
    result.cable_stats = cable.stop()
    result.snapshot()
    return result


def kept_partial(test, result, bad_name, content):
    """Asserts that the receiver of a failed pair kept only bad_name, holding
    the start of content; -> what it holds."""
    test.assertEqual(result.rx_files(), [bad_name], result.describe())
    partial = result.received(bad_name)
    test.assertEqual(partial, content[:len(partial)], "the partial file is the file's start")
    return partial


def assert_continued(test, root, name, content, partial, timeout):
    """A second pair of runs in root over a new cable: the receiver continues
    its partial file to a file identical to content, and the line carries
    little more than the rest and the partial's compared tail."""
    with Cable() as cable:
        done = run_pair(cable, name, content, root=root, timeout=timeout)
    test.assertEqual((done.tx_rc, done.rx_rc), (0, 0), done.describe())
    test.assertEqual(done.rx_files(), [name], done.describe())
    test.assertEqual(sha256(done.received()), sha256(content))
    # The partial's last 4096 bytes come again, to be compared with it.
    rest = len(content) - len(partial) + min(len(partial), 4096)
    test.assertLess(done.cable_stats["a_to_b_bytes"], rest + rest // 20 + 200,
                    "continued, not sent again: " + done.describe())


def run_against(side, line, peer, timeout=60):
    """One side against a scripted peer on the cable's other end: the side
    starts, peer() runs to its end, the side is waited for (bounded), and
    line, the peer's end, is closed whatever happens.
    -> (what peer() returned, the side's exit status)"""
    try:
        side.start()
        return peer(), side.wait(timeout)
    finally:
        line.close()


@contextlib.contextmanager
def scratch():
    """A temporary directory for the files of a test, removed afterwards."""
    path = tempfile.mkdtemp(prefix="kestrel-e2e-")
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def text_sample(size, seed=0):
    """Plain text of the given size: lines of words, as source or prose is."""
    import random
    rng = random.Random(seed)
    words = ("the quick brown fox jumps over a lazy dog while kestrel moves one file "
             "across the serial line and every block closed by b_data carries its check "
             "receiver sender header offset partial resend pause").split()
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randrange(4, 14)))
        line = line.capitalize() + (".\r\n" if rng.random() < 0.5 else ",\n")
        out.append(line)
        length += len(line)
    return "".join(out).encode("ascii")[:size]


def build_slow_disk(out_dir):
    """Compiles slow_disk.c into out_dir; returns the library's path."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow_disk.c")
    library = os.path.join(out_dir, "slow_disk.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-Wall", "-o", library, source, "-ldl"], check=True)
    return library


def slow_disk_env(library, log, every, until=15880):
    """The receiver's environment for a disk that stalls every `every` bytes
    until more than `until` bytes wait for it on its line (what its ring
    takes in at its next step)."""
    return preload_env(library, SLOW_DISK_EVERY=str(every), SLOW_DISK_UNTIL=str(until), SLOW_DISK_LOG=log)


def read_syncs(log):
    """The slow disk's flushes to the disk: (bytes, ms)."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [tuple(int(x) for x in line.split()[1:]) for line in f if line.startswith("sync")]


def read_stalls(log):
    """The slow disk's stalls: (bytes written, bytes waiting on the line reached, ms)."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [tuple(int(x) for x in line.split()[1:]) for line in f if line.startswith("stall")]
