"""Programs in real terminals: tmux panes (/usr/bin/tmux), one server per
Panes object on a socket of its own, each program in a session of its own.

    with Panes() as panes:
        panes.run("tx", "kestrel /tx FILE", cwd=..., env={...})
        panes.wait_for("tx", "Tx: b_data", timeout=20)
        panes.expect("tx", "Tx: b_data")     # fails the test, with the screen
        panes.keys("tx", "Escape")
        panes.expect("tx", "HIT me")
        panes.end_alarm("tx", timeout=30)    # keys until it ends: its status
"""

import os
import shlex
import shutil
import subprocess
import tempfile
import time

TMUX = shutil.which("tmux") or "/usr/bin/tmux"


class Panes:
    def __init__(self, width=100, height=30):
        self.dir = tempfile.mkdtemp(prefix="kestrel-tmux-")
        self.socket = os.path.join(self.dir, "socket")
        self.width, self.height = width, height

    def tmux(self, *args, check=True):
        return subprocess.run([TMUX, "-u", "-S", self.socket, "-f", "/dev/null"] + list(args),
                              check=check, capture_output=True, text=True).stdout

    def run(self, name, command, cwd, env=None):
        """Starts command (a shell command line) in a new session `name`; its
        exit status goes to a file, and the pane stays open afterwards."""
        script = os.path.join(self.dir, name + ".sh")
        with open(script, "w") as f:
            f.write(f"cd {shlex.quote(cwd)}\n")
            for key, value in (env or {}).items():
                f.write(f"export {key}={shlex.quote(value)}\n")
            f.write(f"{command}\necho $? > {shlex.quote(self.status_path(name))}\nexec sleep 600\n")
        self.tmux("new-session", "-d", "-s", name, "-x", str(self.width), "-y", str(self.height),
                  "env LANG=C.UTF-8 TERM=xterm-256color bash --norc --noprofile " + shlex.quote(script))

    def status_path(self, name):
        return os.path.join(self.dir, name + ".status")

    def screen(self, name, joined=False):
        """The pane's text; joined: a line the pane wrapped is one line."""
        return self.tmux("capture-pane", "-p", *(["-J"] if joined else []), "-t", name, check=False)

    def wait_for(self, name, text, timeout):
        """True once the pane shows text (which may wrap); False after
        timeout seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.screen(name, joined=True):
                return True
            time.sleep(0.1)
        return False

    def expect(self, name, text, timeout=30):
        """Waits for text on the pane; an AssertionError showing the screen
        (a failed test) when it does not come."""
        if not self.wait_for(name, text, timeout):
            raise AssertionError(f"{name}: no {text!r} on the screen:\n{self.screen(name)}")

    def keys(self, name, *keys):
        self.tmux("send-keys", "-t", name, *keys)

    def end_alarm(self, name, timeout):
        """Presses a key until the program in pane `name` ends and returns its
        exit status (None when it has not ended in time).  The end alarm
        drops one key typed before "HIT me" shows, and looks at the keyboard
        only between its 2.4 s cycles."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.keys(name, "x")
            status = self.exit_status(name, min(5, max(0, deadline - time.monotonic())))
            if status is not None:
                return status
        return None

    def exit_status(self, name, timeout):
        """The program's exit status, or None when it has not ended in time."""
        deadline = time.monotonic() + timeout
        path = self.status_path(name)
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.1)
        return None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.tmux("kill-server", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def terminal_program(test, package):
    """The path of the terminal program that package installs (installed
    when missing); the test is skipped, saying so, when it or tmux cannot
    be had."""
    from outside_programs import ensure_installed
    path = ensure_installed(package, package)
    if not path or not os.path.exists(TMUX):
        test.skipTest(f"{package} or tmux is not installed and could not be installed")
    return path
