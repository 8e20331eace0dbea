"""End-to-end cases that run on every kind of cable (nullmodem --kind), from
a table (Python 3, standard library only).

    class Noise(unittest.TestCase): ...
    on_every_cable(Noise, CASES, run_case, check_case)

adds a test method test_<case>_on_<kind> for each case of the table and
each kind of cable; the cases run side by side (two at a time) when the
class is set up, and each method checks its own.  KESTREL_CABLE_KIND names
the one kind to run (ctest runs each kind as a test of its own); without it
every kind runs.

A case lists in `mending` the kinds of cable where it fails today, for a
known fault being mended: there it is skipped with the reason, unless
KESTREL_RUN_MENDING is set, which runs it (to see whether it passes now).
"""

import dataclasses
import multiprocessing
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cable_rig import CABLE_KINDS  # noqa: E402

MENDING = "fails on this kind of cable today: being mended"
SIDE_BY_SIDE = 2


@dataclasses.dataclass(frozen=True)
class Case:
    name: str  # a part of a method name: letters, digits and _
    params: tuple = ()
    mending: frozenset = frozenset()  # kinds of cable where it fails today


def kinds():
    named = os.environ.get("KESTREL_CABLE_KIND")
    if named and named not in CABLE_KINDS:
        raise RuntimeError(f"KESTREL_CABLE_KIND must be one of {CABLE_KINDS}, not {named!r}")
    return (named,) if named else CABLE_KINDS


def _skipped(case, kind):
    return kind in case.mending and not os.environ.get("KESTREL_RUN_MENDING")


def on_every_cable(cls, cases, run, check):
    """run(case, kind) -> a picklable outcome (a module-level function, run
    in a process of its own); check(test, case, kind, outcome) asserts."""
    chosen = [(case, kind) for case in cases for kind in kinds()]

    @classmethod
    def set_up_class(klass):
        to_run = [(case, kind) for case, kind in chosen if not _skipped(case, kind)]
        with multiprocessing.Pool(SIDE_BY_SIDE) as pool:
            outcomes = pool.starmap(run, to_run, chunksize=1)
        klass.outcomes = dict(zip(to_run, outcomes))

    cls.setUpClass = set_up_class
    for case, kind in chosen:
        def method(self, case=case, kind=kind):
            if _skipped(case, kind):
                self.skipTest(MENDING)
            check(self, case, kind, self.outcomes[(case, kind)])
        method.__name__ = f"test_{case.name}_on_{kind}"
        setattr(cls, method.__name__, method)
    return cls


def against_literal_receiver(kind, bps, name, content, ber=0, seed=1, timeout=240, **receiver):
    """kestrel /tx sends content to the literal receiver (literal_peer) over
    a cable of that kind -> a dict: the receiver's message, the sender's
    exit, whether the file came whole, the frames each way (counts), the
    b_xoff per pause, the cable's statistics and the sender's stderr."""
    from collections import Counter
    import cable_rig as rig
    from literal_peer import Line, LiteralReceiver
    with rig.scratch() as root, rig.Cable(bps=bps, ber=ber, seed=seed, kind=kind) as cable:
        tx, _ = rig.make_sides(root, name, content, cable)
        line = Line(cable.b)
        result, tx_rc = rig.run_against(tx, line, lambda: LiteralReceiver(line, **receiver).run(), timeout=timeout)
        stats = cable.stop() or {}
        return {"kind": kind, "message": result.message, "tx_rc": tx_rc, "whole": result.data == content,
                "sent": dict(Counter(result.sent)), "received": dict(Counter(result.received)),
                "pauses": result.pauses, "stats": stats, "tx_stderr": tx.stderr_text()[-400:]}


def describe(outcome):
    """A line for a failure message or the log."""
    stats = outcome["stats"]
    return (f"{outcome['kind']} cable: message {outcome['message']!r}, sender exit {outcome['tx_rc']}, "
            f"whole {outcome['whole']}, literal receiver sent {outcome['sent']}, received {outcome['received']}, "
            f"b_xoff per pause {outcome['pauses']}, sender's flushes {stats.get('a_to_b_flushes')} dropping "
            f"{stats.get('a_to_b_flushed')} bytes, sender's stderr {outcome['tx_stderr']!r}")


def assert_whole(test, outcome):
    """The transfer completed on both sides with the file identical."""
    report = describe(outcome)
    test.assertIsNone(outcome["message"], report)
    test.assertEqual(outcome["tx_rc"], 0, report)
    test.assertTrue(outcome["whole"], report)
    print(report, file=sys.stderr)
    return report
