"""A cable with only TX, RX and ground: the port's modem status reads DCD off
(no_dcd.c makes a pty report it so).  On such a line a plain device path
fails as "Carrier lost" would on a real adapter, and the wiring suffix
",3wire" (KESTREL_COM1=/dev/ttyUSB0,3wire) takes the carrier as present: the
file arrives whole."""

import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestrel_peer as kp  # noqa: E402
from outside_programs import Cable  # noqa: E402

CONTENT = bytes(random.Random(21).randrange(256) for _ in range(20000))


class ThreeWireCable(kp.ProgramsCase):
    def setUp(self):
        super().setUp()
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "no_dcd.c")
        self.shim = os.path.join(self.dir.name, "no_dcd.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-Wall", "-o", self.shim, source, "-ldl"], check=True)
        with open(os.path.join(self.folder("tx"), "DATA.BIN"), "wb") as f:
            f.write(CONTENT)
        self.folder("rx")

    def transfer(self, suffix):
        """Both sides on a line whose DCD reads off; (sender, receiver) exit
        statuses and the receiver's standard error."""
        with Cable(self.dir.name) as cable:
            env = kp.preload_env(self.shim)
            receiver = kp.run_kestrel(["/rx/bbs"], cable.b + suffix, env=env, cwd=self.folder("rx"),
                                      stdin=subprocess.DEVNULL)
            sender = kp.run_kestrel(["/tx/bbs", "DATA.BIN"], cable.a + suffix, env=env, cwd=self.folder("tx"),
                                    stdin=subprocess.DEVNULL)
            self.procs += [receiver, sender]
            _, rx_err = receiver.communicate(timeout=120)
            sender.communicate(timeout=120)
            return sender.returncode, receiver.returncode, rx_err.decode(errors="replace")

    def test_without_the_suffix_the_missing_carrier_ends_the_run(self):
        sent, received, err = self.transfer("")
        self.assertEqual(received, 1, err)
        self.assertEqual(sent, 1)
        self.assertFalse(os.path.exists(os.path.join(self.folder("rx"), "DATA.BIN")))

    def test_with_the_suffix_the_file_arrives_whole(self):
        sent, received, err = self.transfer(",3wire")
        self.assertEqual((sent, received), (0, 0), err)
        with open(os.path.join(self.folder("rx"), "DATA.BIN"), "rb") as f:
            self.assertEqual(f.read(), CONTENT)


if __name__ == "__main__":
    unittest.main()
