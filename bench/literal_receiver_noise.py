"""How often kestrel's sender gets 256 KiB across to a receiver that keeps
to the original protocol to the letter (tests/e2e/literal_peer.py), over a
cable that flips bits (1e-5 per bit, both ways) at 115200 bps: one line per
seed and the count of seeds that completed.

    bench/literal_receiver_noise.py [build-dir] [--kind flush|keep|usb] [seeds...]
    (default build, the kind flush, seeds 1..6)

Such a receiver answers the frames still in flight after its b_nak with more
b_nak for the same offset, and drops its own input before the check of every
b_nak it sends, a b_return that has just come included.  Its timing is that
of a Python process taking every byte itself, which a loaded machine
stretches: a count, not a test."""

import multiprocessing
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
os.environ.setdefault("KESTREL_BUILD", os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build"))
from cable_cases import against_literal_receiver  # noqa: E402

CONTENT = random.Random(12).randbytes(256 * 1024)
NAME = "NOISY.BIN"


def run_seed(seed, kind):
    run = against_literal_receiver(kind, 115200, NAME, CONTENT, ber=1e-5, seed=seed, timeout=120)
    complete = run["message"] is None and run["tx_rc"] == 0 and run["whole"]
    return (f"{kind} cable, seed {seed}: {'complete' if complete else 'FAILED'}, receiver {run['message']!r}, "
            f"b_nak {run['sent'].get('b_nak', 0)}, sender exit {run['tx_rc']}"), complete


def main():
    args = sys.argv[2:]
    kind = "flush"
    if args[:1] == ["--kind"] and len(args) > 1:
        kind, args = args[1], args[2:]
    elif args[:1] and args[0].startswith("--kind="):
        kind, args = args[0].split("=", 1)[1], args[1:]
    seeds = [int(s) for s in args] or [1, 2, 3, 4, 5, 6]
    # A process for each literal receiver, two at a time.
    with multiprocessing.Pool(2) as pool:
        lines = pool.starmap(run_seed, [(seed, kind) for seed in seeds])
    for text, _ in lines:
        print(text)
    print(f"{sum(done for _, done in lines)} of {len(seeds)} seeds complete on the {kind} cable")


if __name__ == "__main__":
    main()
