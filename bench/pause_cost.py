#!/usr/bin/env python3
"""What a pause costs on an unpaced line: KESTREL over TCP on loopback with no
/baud, `kestrel /tx` calling a small relay of this script's own, the relay
calling `kestrel /rx` on tcp-listen.  The receiver is made to fall behind on
purpose, so that it pauses the sender with b_xoff, and the relay, which reads
the frames going both ways, tells what each pause cost.

Usage: bench/run --only pause [build-dir]   (or bench/pause_cost.py [build-dir],
which runs just that)

How the receiver falls behind (one row each, SIZE bytes of random data):
- disk stalls: the receiver's disk is slow now and then (the end-to-end
  tests' slow_disk.c, preloaded): every STALL_EVERY bytes written, the write
  takes until the receive ring holds more than the b_xoff mark, so the main
  line stops taking bytes while the line goes on filling the ring, as a busy
  disk would.  The pause as it comes in use.  A stall that ends only once
  the ring is full (the shim looks every 0.5 ms) loses bytes before the
  receiver could pause: a resend with no pause; the row counts those.  A
  stall lasts STALL_MAX_MS at most: where the ring does not fill (a line
  with no speed holds its input back while the receiver is that far
  behind, so its ring never reaches the mark) it is a plain slow disk.
- receiver stopped: every STOP_EVERY bytes of the sender's the relay stops
  the receiver (SIGSTOP) for STOP_MS, as a receiver that the host does not
  run for a moment; its socket keeps taking bytes meanwhile, so once it runs
  again it meets a backlog, and all of it beyond the ring's room is dropped.

Per pause (the relay's view, times on its clock; median (lowest-highest)):
- b_xoff came with its b_xon: pauses whose first b_xoff reached the relay in
  the same read as their b_xon, i.e. the b_xoff left the receiver only once
  the pause was already over: the sender never paused in time.
- in flight: bytes from the sender that reached the relay after the pause's
  first b_xoff had passed it, up to its b_xon: what the sender still had on
  its way or still sent before it saw the b_xoff.
- in relay: bytes toward the receiver the relay still held when the b_xoff
  passed (its socket's queue, TIOCOUTQ).  The relay's own buffering adds
  these to what is in flight; it is kept small (at most RELAY_CHUNK bytes
  read at a time, RELAY_BUFFER asked for each of its socket buffers, which
  the kernel doubles), but it is not nothing.
- dropped: data bytes the receiver never took: the sender's file offset when
  the b_xon passed less the offset of the first byte that missed the ring.
  That offset is the b_xoff's xoff_offset, which counts the bytes in the
  ring as they came on the line (frames included), less the frames' share
  of XOFF_MARK bytes (the ring held just above the mark): an estimate good
  to a few dozen bytes, so small negative figures mean none.  Everything
  between the two programs counts here: the sender's queue, both sockets,
  the relay, the receiver's input not yet in its ring.
- lasted: from the first b_xoff passing the relay to the b_xon; b_xoff
  repeats: further b_xoff in the same pause (the receiver answers bytes that
  reach it while paused).
- resent after: data bytes sent again after the pause (by b_return answers
  before the next pause): when any byte was dropped, the receiver's block
  check fails and the block is sent again from its start.
For the run: pauses, b_nak frames and b_return answers seen, data bytes
resent in all (data bytes sent, a b_header counted as one, less the file's
size), MB/s from the sender's start to both ended, each side's exit status
and whether the file arrived identical.  bench/run's clean unpaced row is a
run of its own without the relay; this table says what pauses cost, not
how fast the line is.
"""

import fcntl
import os
import random
import shutil
import signal
import socket
import struct
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
import cable_rig as rig  # noqa: E402
import kestrel_peer as kp  # noqa: E402

SIZE = 8 << 20
STALL_EVERY = 1 << 20
STOP_EVERY = 1 << 20
STOP_MS = 100
XOFF_MARK = 15873  # the receiver pauses once its ring holds this many
RING_SIZE = 16384
RELAY_CHUNK = 4096
RELAY_BUFFER = 4096
START_GAP = 0.3
CASES = ["disk stalls", "receiver stopped"]
STALL_MAX_MS = 100


class SenderStream:
    """Follows the sender's side of the line: its file offset, the data
    bytes it sent (a b_header is one) and its b_return answers."""

    def __init__(self):
        self.header = kp.HEADER_START
        self.offset = 0
        self.data_bytes = 0
        self.line_bytes = 0  # on the line in the data phase, frames included
        self.returns = []  # (offset the sender stood at, return_offset) per b_return
        self.mismatches = 0  # b_data whose data_offset is not the offset counted here
        self.in_data = False
        self._rest = b""

    def feed(self, chunk):
        buf = self._rest + chunk if self._rest else chunk
        at, end = 0, len(buf)
        while at < end:
            frame_at = buf.find(self.header, at)
            if frame_at < 0:
                self._data(end - at)
                at = end
                break
            self._data(frame_at - at)
            at = frame_at
            if frame_at + 1 >= end:
                break
            length = kp.FRAME_LENGTHS.get(buf[frame_at + 1])
            if length is None:  # not a frame: taken as data, as a receiver would fail it
                self._data(2)
                at = frame_at + 2
                continue
            if frame_at + length + 2 > end:
                break
            self._frame(buf[frame_at:frame_at + length + 2])
            at = frame_at + length + 2
        self._rest = buf[at:]

    def _data(self, count):
        if self.in_data:
            self.offset += count
            self.data_bytes += count
            self.line_bytes += count

    def _frame(self, raw):
        kind = raw[1]
        if self.in_data:
            self.line_bytes += len(raw) - (kind == kp.B_HEADER)
        if kind == kp.B_INIT:
            # The sender sends nothing more until the b_ack: all it sends
            # after this is under the announced header byte.
            self.header = raw[20]
        elif kind == kp.B_HEADER:
            self._data(1)
        elif kind == kp.B_DATA:
            self.mismatches += int.from_bytes(raw[2:6], "little") != self.offset
        elif kind == kp.B_RETURN:
            back_to = int.from_bytes(raw[2:6], "little")
            self.returns.append((self.offset, back_to))
            self.offset = back_to

    def frame_share(self):
        """The share of the line's bytes that are not data (frames, escapes)."""
        return 1 - self.data_bytes / self.line_bytes if self.line_bytes else 0


class Relay:
    """Sender <-> relay <-> receiver, both TCP on loopback."""

    def __init__(self, receiver_port, every=None, at_every=None):
        """at_every(), when given, is called each time the sender's offset has
        moved on by `every` bytes (from the thread that carries its bytes)."""
        self.receiver_port = receiver_port
        self.every, self.at_every = every, at_every
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RELAY_BUFFER)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.sender_stream = SenderStream()
        self.from_sender = 0  # bytes read from the sender
        self.pauses = []  # finished: dicts
        self.pause = None  # the one in progress
        self.naks = 0
        self.reads_up = 0  # reads of the receiver's bytes so far
        self.receiver_frames = kp.FrameParser()
        self.next_call = every
        self.to_receiver = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _connect_receiver(self, deadline):
        while True:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, RELAY_BUFFER)
            try:
                s.connect(("127.0.0.1", self.receiver_port))
                return s
            except ConnectionRefusedError:
                s.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)

    def _run(self):
        sender, _ = self.listener.accept()
        self.listener.close()
        receiver = self._connect_receiver(time.monotonic() + 30)
        for s in (sender, receiver):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.to_receiver = receiver
        up = threading.Thread(target=self._pump, args=(receiver, sender, None, self._from_receiver), daemon=True)
        up.start()
        self._pump(sender, receiver, before=self._from_sender)
        up.join()
        sender.close()
        receiver.close()

    def _pump(self, source, target, before=None, after=None):
        """Carries source's bytes to target until source ends, then ends
        target's direction; before and after see each chunk."""
        try:
            while chunk := source.recv(RELAY_CHUNK):
                if before:
                    before(chunk)
                target.sendall(chunk)
                if after:
                    after(chunk)
        except OSError:
            pass
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def _from_sender(self, chunk):
        with self.lock:
            self.sender_stream.feed(chunk)
            self.from_sender += len(chunk)
        if self.next_call and self.sender_stream.offset >= self.next_call:
            self.next_call = self.sender_stream.offset + self.every
            self.at_every()

    def _from_receiver(self, chunk):
        self.reads_up += 1
        for event in self.receiver_frames.feed(chunk):
            if event.kind == "frame":
                self._answer_seen(event, self.receiver_frames)

    def _answer_seen(self, event, parser):
        """A frame of the receiver's has passed the relay toward the sender."""
        now = time.monotonic()
        with self.lock:
            stream = self.sender_stream
            if event.type == kp.B_ACK and not stream.in_data:
                # The answer to the b_init: the data starts at its offset and
                # both sides use the announced header byte from here on.
                stream.in_data = True
                stream.offset = event.fields["ack_offset"]
                parser.header = stream.header
            elif event.type == kp.B_NAK:
                self.naks += 1
            elif event.type == kp.B_XOFF:
                if self.pause:
                    self.pause["repeats"] += 1
                else:
                    self.pause = {"began": now, "from_sender": self.from_sender, "repeats": 0,
                                  "xoff_offset": event.fields["xoff_offset"], "in_relay": self._relay_queue(),
                                  "returns_before": len(stream.returns), "read": self.reads_up}
            elif event.type == kp.B_XON and self.pause:
                p, self.pause = self.pause, None
                # xoff_offset counts the ring's bytes as they came on the
                # line, frames included; the ring held just above the b_xoff
                # mark, so the data in it is about that less the frames' share.
                first_missing = p["xoff_offset"] - round(XOFF_MARK * stream.frame_share())
                self.pauses.append({"in_flight": self.from_sender - p["from_sender"], "in_relay": p["in_relay"],
                                    "dropped": stream.offset - first_missing, "lasted": now - p["began"],
                                    "repeats": p["repeats"], "returns_before": p["returns_before"],
                                    "with_xon": p["read"] == self.reads_up})

    def _relay_queue(self):
        try:
            raw = fcntl.ioctl(self.to_receiver.fileno(), termios.TIOCOUTQ, b"\0\0\0\0")
            return struct.unpack("i", raw)[0]
        except OSError:
            return -1

    def join(self, timeout):
        self.thread.join(timeout)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def resent_after(pauses, returns):
    """Data bytes sent again after each pause, before the next one began:
    each b_return's distance back, given to the pause before it."""
    amounts = []
    for i, p in enumerate(pauses):
        upto = pauses[i + 1]["returns_before"] if i + 1 < len(pauses) else len(returns)
        amounts.append(sum(stood - back for stood, back in returns[p["returns_before"]:upto]))
    return amounts


def run_pause(cause, proc_class):
    """One transfer of SIZE bytes through the relay; proc_class is bench/run's Proc."""
    content = random.Random(SIZE + 1).randbytes(SIZE)
    work = tempfile.mkdtemp(prefix="kestrel-pause-")
    try:
        tx_dir, rx_dir = os.path.join(work, "tx"), os.path.join(work, "rx")
        os.makedirs(tx_dir)
        os.makedirs(rx_dir)
        with open(os.path.join(tx_dir, "PAUSE.BIN"), "wb") as f:
            f.write(content)
        kestrel = rig.build_path("kestrel")
        rx_env = dict(os.environ)
        stall_log = os.path.join(work, "stalls.log")
        if cause == "disk stalls":
            rx_env.update(rig.slow_disk_env(rig.build_slow_disk(work), stall_log, every=STALL_EVERY))
            rx_env["SLOW_DISK_MAX_MS"] = str(STALL_MAX_MS)
        receiver_port = free_port()
        rx = proc_class([kestrel, "/rx/bbs"], rx_dir,
                        dict(rx_env, KESTREL_COM1=f"tcp-listen:127.0.0.1:{receiver_port}"))

        def signal_receiver(number):
            if rx.rc is None:  # not reaped: the pid is still the receiver's
                try:
                    os.kill(rx.proc.pid, number)
                except ProcessLookupError:
                    pass

        def stop_receiver():
            signal_receiver(signal.SIGSTOP)
            go_on = threading.Timer(STOP_MS / 1000, signal_receiver, (signal.SIGCONT,))
            go_on.daemon = True
            go_on.start()

        relay = (Relay(receiver_port, STOP_EVERY, stop_receiver) if cause == "receiver stopped"
                 else Relay(receiver_port))
        time.sleep(START_GAP)
        tx = proc_class([kestrel, "/tx/bbs", "PAUSE.BIN"], tx_dir,
                        dict(os.environ, KESTREL_COM1=f"tcp:127.0.0.1:{relay.port}"))
        tx.wait(time.monotonic() + 600)
        rx.wait(time.monotonic() + 30)
        relay.join(10)
        received = os.path.join(rx_dir, "PAUSE.BIN")
        identical = os.path.exists(received) and rig.file_sha256(received) == rig.sha256(content)
        seconds = max(tx.ended, rx.ended) - tx.started
        with relay.lock:
            stream = relay.sender_stream
            return {"cause": cause, "identical": identical, "rc": (tx.rc, rx.rc), "mb_s": SIZE / seconds / 1e6,
                    "seconds": seconds, "pauses": list(relay.pauses), "unfinished": relay.pause is not None,
                    "resent_after": resent_after(relay.pauses, stream.returns), "naks": relay.naks,
                    "returns": len(stream.returns), "resent": stream.data_bytes - SIZE,
                    "mismatches": stream.mismatches, "stalls": rig.read_stalls(stall_log)}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def spread(values, form="{:.0f}"):
    """median (lowest-highest) of a list, or "-"."""
    if not values:
        return "-"
    ordered = sorted(values)
    middle = form.format(ordered[len(ordered) // 2])
    return middle if len(ordered) == 1 else f"{middle} ({form.format(ordered[0])}-{form.format(ordered[-1])})"


def print_table(results):
    print(f"\n| pause cost, random {SIZE >> 20} MiB, TCP loopback, no /baud, through the relay | result | pauses "
          "| b_xoff came with its b_xon | in flight bytes | in relay bytes | dropped bytes | lasted ms "
          "| b_xoff repeats | resent after, bytes | b_nak / b_return | resent in all, bytes | MB/s |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        ok = "identical" if r["identical"] else "DIFFERENT"
        if r["rc"] != (0, 0):
            ok += f" (exit {r['rc'][0]}/{r['rc'][1]})"
        if r["mismatches"]:
            ok += f" ({r['mismatches']} b_data not where the relay counted)"
        p = r["pauses"]
        count = f"{len(p)}" + (" + 1 without b_xon" if r["unfinished"] else "")
        filled = sum(reached >= RING_SIZE - 1 for _, reached, _ in r["stalls"])
        cause = {"disk stalls": f"receiver's disk stalls every {STALL_EVERY >> 10} KiB "
                                f"({len(r['stalls'])} stalls, {filled} filled the ring)",
                 "receiver stopped": f"receiver stopped {STOP_MS} ms every {STOP_EVERY >> 10} KiB"}[r["cause"]]
        print(f"| {cause} | {ok} | {count} | {sum(x['with_xon'] for x in p)} | {spread([x['in_flight'] for x in p])} "
              f"| {spread([x['in_relay'] for x in p])} | {spread([x['dropped'] for x in p])} "
              f"| {spread([1000 * x['lasted'] for x in p], '{:.1f}')} | {spread([x['repeats'] for x in p])} "
              f"| {spread(r['resent_after'])} | {r['naks']} / {r['returns']} | {r['resent']} | {r['mb_s']:.2f} |")
    print("\n(per pause: median (lowest-highest) over the run's pauses; what each column means: "
          "bench/pause_cost.py)")


if __name__ == "__main__":
    # bench/run builds, sets the scene and calls run_pause and print_table.
    os.execv(os.path.join(HERE, "run"), [os.path.join(HERE, "run"), "--only", "pause"] + sys.argv[1:])
