"""Runs the unittest cases of one end-to-end test file, as `python3 FILE`
would, and ends with 77 when every case was skipped (a program it needs
could not be had), which ctest shows as skipped, not passed.

    python3 run_unittest.py tests/e2e/test_tcp.py"""

import importlib.util
import os
import sys
import unittest

SKIPPED = 77


def main(path):
    folder = os.path.dirname(os.path.abspath(path))
    sys.path.insert(0, folder)
    name = os.path.splitext(os.path.basename(path))[0]
    where = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(where)
    sys.modules[name] = module
    where.loader.exec_module(module)
    suite = unittest.defaultTestLoader.loadTestsFromModule(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0 or len(result.skipped) == result.testsRun:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
