"""The program driver on the real binary: the command line, the port and its
speed, the line opened and closed with every register and vector put back,
the end of the run ("/bbs", "/debug"), and the break keys.

Every COM port is a pty.  The virtual PC's port log (KESTREL_PORT_LOG) shows
each port access and vector change.  A run that opens the line is ended with
SIGTERM, which the virtual PC turns into ESC and a lost carrier, so that the
transfer gives up and the driver closes the line as after any failure.  With
stdin from /dev/null the keyboard is gone and the end alarm stops at once;
the runs on a terminal (a pty as stdin and stdout) wait for a key.
"""

import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kestrel_peer import EVENT_TIMEOUT, build_path, open_pty, read_for  # noqa: E402

USAGE = "KESTREL [/port=2][/baud=300][/tx][/rx][/off][/bbs] [filename...]"
UART_BASES = {1: 0x3F8, 2: 0x2F8, 3: 0x3E8, 4: 0x2E8}
PIC_MASK = 0x21


def parse_log(path):
    """The port log without the CRT status reads: (kind, number, value)."""
    entries = []
    with open(path) as log:
        for line in log:
            kind, number, value = line.split()
            number = int(number, 16)
            if kind != "vec":
                if number in (0x3BA, 0x3DA):
                    continue
                value = int(value, 16)
            entries.append((kind, number, value))
    return entries


def uart_of(port):
    for com, base in UART_BASES.items():
        if base <= port < base + 8:
            return com
    return None


class Rig:
    """A temporary current directory, a pty behind each COM port, a port log."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kestrel_driver_")
        self.log_path = os.path.join(self.dir, "ports.log")
        self.lines = [open_pty() for _ in range(4)]
        self.env = dict(os.environ, KESTREL_PORT_LOG=self.log_path, TERM="xterm-256color")
        for com, (_, _, path) in enumerate(self.lines, start=1):
            self.env["KESTREL_COM%d" % com] = path
        self.screen = bytearray()
        self.terminal = None
        self.answer = None
        self.terminal_path = None
        self.seen = {com: b"" for com in UART_BASES}  # read off a line before the end

    def close(self):
        for master, slave, _ in self.lines:
            os.close(master)
            os.close(slave)
        if self.terminal is not None:
            os.close(self.terminal)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, args, terminal=False, answer=None):
        """answer: (text, key): the terminal types key the moment the program
        draws text, sooner than any user could."""
        self.answer = answer
        if os.path.exists(self.log_path):
            os.remove(self.log_path)
        if not terminal:
            return subprocess.Popen([build_path("kestrel")] + args, cwd=self.dir, env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        if self.terminal is not None:
            os.close(self.terminal)
        self.screen = bytearray()
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
        self.terminal_path = os.ttyname(slave)
        process = subprocess.Popen([build_path("kestrel")] + args, cwd=self.dir, env=self.env,
                                   stdin=slave, stdout=slave, stderr=subprocess.PIPE)
        os.close(slave)
        self.terminal = master
        threading.Thread(target=self._read_terminal, args=(master,), daemon=True).start()
        return process

    def _read_terminal(self, master):
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.screen += chunk
            if self.answer and self.answer[0] in self.screen:
                os.write(master, self.answer[1])
                self.answer = None

    def screen_text(self):
        """The screen as the terminal shows it: the renderer redraws only the
        cells that changed, moving the cursor between them, so the drawing is
        replayed onto a grid of cells (cursor moves and clears; other
        sequences are passed over)."""
        rows = [[" "] * 80 for _ in range(25)]
        row = column = 0
        text = bytes(self.screen).decode("utf-8", "replace")
        for m in re.finditer(r"\x1b\[([0-9;?]*)([A-Za-z])|\x1b.|([^\x1b])", text, re.S):
            if m.group(3) is not None:
                if m.group(3) >= " " and row < 25 and column < 80:
                    rows[row][column] = m.group(3)
                    column += 1
            elif m.group(2) == "H":
                parts = (m.group(1) or "").split(";")
                row = int(parts[0] or 1) - 1
                column = int(parts[1] or 1) - 1 if len(parts) > 1 else 0
            elif m.group(2) == "J" and m.group(1) == "2":
                rows = [[" "] * 80 for _ in range(25)]
        return "\n".join("".join(r) for r in rows)

    def wait_for_screen(self, text, timeout=EVENT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.screen_text():
                return True
            time.sleep(0.05)
        return False

    def wait_alarm(self, timeout=EVENT_TIMEOUT):
        """Until the end alarm sounds: its first tone programs timer channel
        2, after the key typed ahead has been taken away, so a key pressed
        from then on ends the alarm.  Port accesses reach the log in
        buffered pieces: look for the raw line, a piece may end mid-line."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.log_path):
                with open(self.log_path) as log:
                    if "out 043 B6\n" in log.read():
                        return True
            time.sleep(0.05)
        return False

    def press(self, keys):
        os.write(self.terminal, keys)

    def wait_line_open(self, timeout=EVENT_TIMEOUT):
        """Until the port's receive handler is installed."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.log_path):
                with open(self.log_path) as log:
                    text = log.read()
                if "vec 0C program" in text or "vec 0B program" in text:
                    return True
            time.sleep(0.05)
        return False

    def wait_start_byte(self, timeout=EVENT_TIMEOUT):
        """Until a receiver's 'S' has come on one of the lines (kept for received)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for com in UART_BASES:
                self.seen[com] += read_for(self.lines[com - 1][0], 0.01)
                if b"S" in self.seen[com]:
                    return True
        return False

    def wait_keys_taken(self, timeout=EVENT_TIMEOUT):
        """Until the program has read every key typed on its terminal."""
        slave = os.open(self.terminal_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                waiting = struct.unpack("i", fcntl.ioctl(slave, termios.FIONREAD, b"\0" * 4))[0]
                if waiting == 0:
                    return True
                time.sleep(0.01)
            return False
        finally:
            os.close(slave)

    def received(self, com, timeout=0.2):
        return self.seen[com] + read_for(self.lines[com - 1][0], timeout)

    def log(self):
        return parse_log(self.log_path)


def finish(process, timeout=EVENT_TIMEOUT):
    out, err = process.communicate(timeout=timeout)
    return process.returncode, err.decode(errors="replace")


class DriverTest(unittest.TestCase):
    def setUp(self):
        self.rig = Rig()
        self.addCleanup(self.rig.close)

    def run_and_stop(self, args, terminal=False):
        """A run that opens the line, ended by SIGTERM once it is open (a
        receiver once it has asked with 'S')."""
        process = self.rig.start(args, terminal)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertTrue(self.rig.wait_line_open(), "the line was never opened")
        if "/tx" not in args[0].lower():  # options are in the first word only
            self.assertTrue(self.rig.wait_start_byte(), "no 'S' from the receiver")
        process.send_signal(signal.SIGTERM)
        return process

    def run_to_end(self, args):
        process = self.rig.start(args)
        return finish(process)

    def assert_line_restored(self, com, vector):
        """IER, MCR, the controller's mask and the vector are back to what
        prepare_line read, and were changed while the line was open."""
        base = UART_BASES[com]
        log = self.rig.log()
        opened = log.index(("vec", vector, "program"))
        found = {}
        for kind, port, value in log[:opened]:
            if kind == "in" and port in (base + 1, base + 4, PIC_MASK):
                found[port] = value  # the last reads: prepare_line's
        last_out = {}
        for kind, port, value in log[opened:]:
            if kind == "out":
                last_out[port] = value
        self.assertIn(("out", base + 1, 0x01), log[opened:])
        self.assertIn(("out", base + 4, 0x0B), log[opened:])
        irq_bit = 0x10 if vector == 0x0C else 0x08
        self.assertIn(("out", PIC_MASK, found[PIC_MASK] & ~irq_bit & 0xFF), log[opened:])
        for port in (base + 1, base + 4, PIC_MASK):
            self.assertEqual(last_out[port], found[port], "port %03X" % port)
        changes = [e for e in log if e[0] == "vec" and e[1] == vector]
        self.assertEqual(changes[-1], ("vec", vector, "bios"))

    def assert_break_vectors_restored(self):
        log = self.rig.log()
        for vector in (0x1B, 0x23):
            changes = [e[2] for e in log if e[0] == "vec" and e[1] == vector]
            self.assertEqual(changes, ["program", "bios"], "vector %02X" % vector)

    def uarts_touched(self):
        return {uart_of(port) for kind, port, _ in self.rig.log() if kind != "vec"} - {None}

    # --- the command line ---------------------------------------------------

    def test_command_line_errors_never_open_the_line(self):
        with open(os.path.join(self.rig.dir, "exists.txt"), "w") as f:
            f.write("data")
        for args in ([], ["/tx"], ["/TX", "missing.txt"], ["/tx", "missing.txt", "second"], ["/tx", "exists.txt", "/bbs"]):
            with self.subTest(args=args):
                status, _ = self.run_to_end(args)
                self.assertEqual(status, 1)
                self.assertEqual(self.uarts_touched(), set())
                self.assertFalse([e for e in self.rig.log() if e[0] == "vec"])

    def test_usage_line_and_file_not_found_are_shown(self):
        for args, message in (([], USAGE), (["/tx"], "File not found"),
                              (["/tx", "a", "b"], "File not found")):
            with self.subTest(args=args):
                process = self.rig.start(args, terminal=True)
                self.addCleanup(lambda p=process: p.poll() is None and p.kill())
                self.assertTrue(self.rig.wait_for_screen(message), self.rig.screen_text()[-500:])
                self.assertTrue(self.rig.wait_for_screen("HIT me ..."))
                self.assertIsNone(process.poll(), "the alarm waits for a key")
                self.assertTrue(self.rig.wait_alarm())
                self.rig.press(b" ")
                self.assertEqual(finish(process)[0], 1)

    # --- the line -----------------------------------------------------------

    def test_sender_uses_com1_and_puts_everything_back(self):
        with open(os.path.join(self.rig.dir, "f.txt"), "w") as f:
            f.write("hello")
        status, _ = finish(self.run_and_stop(["/tx", "f.txt"]))
        self.assertEqual(status, 1)
        self.assertEqual(self.uarts_touched(), {1})
        self.assert_line_restored(1, 0x0C)
        self.assert_break_vectors_restored()

    def test_the_last_line_names_the_device_opened_when_no_line_was_named(self):
        try:
            os.close(os.open("/dev/ttyS0", os.O_RDWR | os.O_NONBLOCK | os.O_NOCTTY))
        except OSError as e:
            self.skipTest(f"/dev/ttyS0 cannot be opened here: {e}")
        with open(os.path.join(self.rig.dir, "f.txt"), "w") as f:
            f.write("hello")
        named = self.rig.env.pop("KESTREL_COM1")
        _, err = finish(self.run_and_stop(["/tx", "f.txt"]))
        self.assertIn("; COM1 is /dev/ttyS0 (KESTREL_COM1 unset) (exit status 1)", err)
        self.rig.env["KESTREL_COM1"] = named
        _, err = finish(self.run_and_stop(["/tx", "f.txt"]))
        self.assertNotIn("/dev/ttyS0", err, "a line that was named is not")

    def test_port_4_upper_case_uses_com4_on_vector_0b(self):
        status, _ = finish(self.run_and_stop(["/PORT=4"]))
        self.assertEqual(status, 1)
        self.assertEqual(self.uarts_touched(), {4})
        self.assert_line_restored(4, 0x0B)
        self.assertTrue(self.rig.received(4).startswith(b"S"))

    def test_separate_arguments_are_not_options(self):
        # /port=2 is the option word; /tx is only the name to store under.
        status, _ = finish(self.run_and_stop(["/port=2", "/tx", "name"]))
        self.assertEqual(status, 1)
        self.assertEqual(self.uarts_touched(), {2})
        self.assertTrue(self.rig.received(2).startswith(b"S"), "a receiver asks with 'S'")

    def test_baud_2400_initialises_the_port_through_the_bios(self):
        finish(self.run_and_stop(["/baud=2400"]))
        log = self.rig.log()
        init = [("out", 0x3FB, 0x80), ("out", 0x3F8, 48), ("out", 0x3F9, 0), ("out", 0x3FB, 0x03)]
        at = log.index(init[0])
        self.assertEqual(log[at:at + 4], init)
        self.assertNotIn(("out", 0x3FB, 0x83), log, "no detection after a given speed")
        self.assert_line_restored(1, 0x0C)

    def test_todays_speeds_set_the_divisor_latch_without_the_bios(self):
        for speed, divisor in ((19200, 6), (38400, 3), (57600, 2), (115200, 1)):
            with self.subTest(speed=speed):
                finish(self.run_and_stop([f"/baud={speed}"]))
                log = self.rig.log()
                latch = [("out", 0x3FB, 0x80), ("out", 0x3F8, divisor), ("out", 0x3F9, 0), ("out", 0x3FB, 0x03)]
                at = log.index(latch[0])
                self.assertEqual(log[at:at + 4], latch)
                self.assertNotIn(("out", 0x3FB, 0x83), log, "no detection after a given speed")
                self.assert_line_restored(1, 0x0C)

    def test_help_and_version_answer_on_standard_output_and_touch_nothing(self):
        for args, first_line in ((["--help"], USAGE), (["-h"], USAGE), (["--version"], "kestrel ")):
            with self.subTest(args=args):
                process = self.rig.start(args)
                out, err = process.communicate(timeout=EVENT_TIMEOUT)
                self.assertEqual(process.returncode, 0)
                self.assertTrue(out.decode().startswith(first_line), out)
                self.assertEqual(err, b"")
                self.assertFalse(os.path.exists(self.rig.log_path), "no port, no form, no alarm")

    def test_options_written_as_other_programs_write_theirs_are_a_usage_error_at_once(self):
        # Not a receive under that name, which would wait for a sender first.
        for args, hint in ((["-tx", "f.txt"], "kestrel /tx f.txt"), (["--send", "f.txt"], "to send, kestrel /tx"),
                           (["-s"], "to send, kestrel /tx"), (["-V"], "kestrel --version"),
                           (["/?"], "kestrel --help")):
            with self.subTest(args=args):
                process = self.rig.start(args)
                out, err = process.communicate(timeout=EVENT_TIMEOUT)
                self.assertEqual(process.returncode, 1)
                self.assertEqual(out, b"")
                usage, last = err.decode().splitlines()
                self.assertEqual(usage, USAGE)
                self.assertTrue(last.startswith(f'kestrel: "{args[0]}" is not an option word'), last)
                self.assertIn(hint, last)
                self.assertTrue(last.endswith("(exit status 1)"), last)
                self.assertFalse(os.path.exists(self.rig.log_path), "no port, no form, no alarm")

    def test_baud_0_neither_initialises_nor_detects_and_sets_no_speed(self):
        # A divisor of 0 is written, the format kept: no speed at all, so a
        # pty's label is not paced at.  The latch is neither read (detection)
        # nor set through the BIOS.
        finish(self.run_and_stop(["/baud=0"]))
        log = self.rig.log()
        no_speed = [("out", 0x3FB, 0x83), ("out", 0x3F8, 0), ("out", 0x3F9, 0), ("out", 0x3FB, 0x03)]
        at = log.index(no_speed[0])
        self.assertEqual(log[at:at + 4], no_speed)
        self.assertEqual([e for e in log if e[0] == "out" and e[1] == 0x3FB], [no_speed[0], no_speed[3]])

    def test_port_text_shows_side_port_and_speed(self):
        # A value not in the list is not taken: the speed is detected from
        # the divisor (a pty's 38400 here), and the last line says so.
        not_taken = ('"/baud=14400" was not taken (it sets 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or '
                     "115200): the port kept its own speed, 38400 bps")
        for args, text, said in ((["/baud=2400"], "RX: COM1 2400bps", None),
                                 (["/port=3/baud=0"], "RX: COM3 Unknown bps", None),
                                 (["/baud=115200"], "RX: COM1 115200bps", None),
                                 (["/baud=14400"], "RX: COM1 38400bps", not_taken)):
            with self.subTest(args=args):
                process = self.rig.start(args, terminal=True)
                self.addCleanup(lambda p=process: p.poll() is None and p.kill())
                self.assertTrue(self.rig.wait_for_screen(text), self.rig.screen_text()[-500:])
                process.send_signal(signal.SIGTERM)
                self.assertTrue(self.rig.wait_for_screen("HIT me ..."))
                self.assertTrue(self.rig.wait_alarm())
                self.rig.press(b" ")
                status, err = finish(process)
                self.assertEqual(status, 1)
                if said:
                    self.assertIn(said, err)
                else:
                    self.assertNotIn("was not taken", err)

    # --- the end of the run -------------------------------------------------

    def test_debug_writes_the_ring_into_serial_dat(self):
        finish(self.run_and_stop(["/debug"]))
        dump = os.path.join(self.rig.dir, "serial.dat")
        self.assertEqual(os.path.getsize(dump), 16384)
        os.remove(dump)
        finish(self.run_and_stop(["/rx"]))
        self.assertFalse(os.path.exists(dump), "no dump without /debug")

    def test_bbs_leaves_the_break_vectors_alone_and_skips_the_end_of_run(self):
        process = self.run_and_stop(["/bbs/debug"], terminal=True)
        status, _ = finish(process)  # no key is pressed: nothing waits for one
        self.assertEqual(status, 1)
        log = self.rig.log()
        self.assertFalse([e for e in log if e[0] == "vec" and e[1] in (0x1B, 0x23)])
        self.assertFalse([e for e in log if e[1] in (0x42, 0x43, 0x61)], "no alarm")
        self.assertNotIn("HIT me", self.rig.screen_text())
        self.assertFalse(os.path.exists(os.path.join(self.rig.dir, "serial.dat")))
        self.assert_line_restored(1, 0x0C)

    def test_alarm_sounds_until_a_key_is_pressed(self):
        process = self.run_and_stop(["/rx"], terminal=True)
        self.assertTrue(self.rig.wait_for_screen("HIT me ..."))
        self.assertTrue(self.rig.wait_alarm())
        self.assertIsNone(process.poll())
        self.rig.press(b"x")
        self.assertEqual(finish(process)[0], 1)
        tones = [e for e in self.rig.log() if e[0] == "out" and e[1] == 0x43]
        self.assertTrue(tones, "the alarm programs timer channel 2")
        speaker = [e[2] for e in self.rig.log() if e[0] == "out" and e[1] == 0x61]
        self.assertEqual(speaker[-1] & 0x03, 0, "the speaker is off at the end")

    # --- Ctrl-C and Ctrl-Break ----------------------------------------------

    def test_a_key_pressed_the_moment_hit_me_shows_ends_the_alarm(self):
        # The key dropped as typed ahead is one typed before the prompt: a
        # key answering the prompt, however soon, is never taken for it (a
        # lost one would leave the alarm sounding until the next).
        for _ in range(10):
            process = self.rig.start([], terminal=True, answer=(b"HIT me", b" "))
            self.addCleanup(lambda p=process: p.poll() is None and p.kill())
            self.assertEqual(finish(process)[0], 1)

    def test_break_keys_do_nothing_while_the_line_is_open(self):
        process = self.rig.start(["/rx"], terminal=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertTrue(self.rig.wait_line_open())
        self.rig.press(b"\x03")
        process.send_signal(signal.SIGINT)
        process.send_signal(signal.SIGQUIT)
        # The key read and the signals taken (the run looks at them before
        # a stop signal, at every idle step), the receive goes on to its 'S';
        # only SIGTERM ends it, through the end of the run, not "interrupted".
        self.assertTrue(self.rig.wait_keys_taken())
        self.assertTrue(self.rig.wait_start_byte(), "no 'S' from the receiver")
        process.send_signal(signal.SIGTERM)
        self.assertTrue(self.rig.wait_for_screen("HIT me ..."), "Ctrl-C and Ctrl-Break are ignored")
        self.assertTrue(self.rig.wait_alarm())
        self.rig.press(b" ")
        status, err = finish(process)
        self.assertEqual(status, 1)
        self.assertNotIn("interrupted", err)
        self.assert_line_restored(1, 0x0C)
        self.assert_break_vectors_restored()

    def test_ctrl_c_ends_a_bbs_run(self):
        process = self.rig.start(["/bbs"])
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertTrue(self.rig.wait_line_open())
        process.send_signal(signal.SIGINT)
        status, err = finish(process)
        self.assertEqual(status, 1)
        self.assertEqual(err, "kestrel: interrupted (exit status 1)\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
