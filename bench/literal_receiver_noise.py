"""How often kestrel's sender gets 256 KiB across to a receiver that keeps
to the original protocol to the letter (tests/e2e/literal_peer.py), over a
cable that flips bits (1e-5 per bit, both ways) at 115200 bps: one line per
seed and the count of seeds that completed.

    bench/literal_receiver_noise.py [build-dir] [seeds...]   (default build, 1..6)

Such a receiver answers the frames still in flight after its b_nak with more
b_nak for the same offset, and drops its own input before the check of every
b_nak it sends, a b_return that has just come included.  Its timing is that
of a Python process taking every byte itself, which a loaded machine
stretches: a count, not a test."""

import multiprocessing
import os
import random
import sys
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
os.environ.setdefault("KESTREL_BUILD", os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build"))
import cable_rig as rig  # noqa: E402
from literal_peer import Line, LiteralReceiver  # noqa: E402

CONTENT = random.Random(12).randbytes(256 * 1024)
NAME = "NOISY.BIN"


def run_seed(seed):
    with rig.scratch() as root, rig.Cable(bps=115200, ber=1e-5, seed=seed) as cable:
        tx, _ = rig.make_sides(root, NAME, CONTENT, cable)
        line = Line(cable.b)
        result, tx_rc = rig.run_against(tx, line, lambda: LiteralReceiver(line).run(), timeout=120)
        complete = result.message is None and tx_rc == 0 and rig.sha256(result.data) == rig.sha256(CONTENT)
        return (f"seed {seed}: {'complete' if complete else 'FAILED'}, receiver {result.message!r}, "
                f"b_nak {Counter(result.sent)['b_nak']}, sender exit {tx_rc}"), complete


def main():
    seeds = [int(s) for s in sys.argv[2:]] or [1, 2, 3, 4, 5, 6]
    # A process for each literal receiver, two at a time.
    with multiprocessing.Pool(2) as pool:
        lines = pool.map(run_seed, seeds)
    for text, _ in lines:
        print(text)
    print(f"{sum(done for _, done in lines)} of {len(seeds)} seeds complete")


if __name__ == "__main__":
    main()
