#!/usr/bin/env python3
"""Runs the checks of the built Windows programs and the Wine end-to-end suites.

Usage: run.py [TEST-NAME...]   (default: every suite of this folder)
With ZUNTA_TEST_COUNTS_DIR set, writes "<passed> <failed>" to wine.counts there. The last
line printed is "N passed, N failed". Exit status 0 only when nothing failed.
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SUITES = ["test_programs", "test_platform", "test_setup", "test_uninstall", "test_payload_damage"]


def main():
    sys.path.insert(0, HERE)
    loader = unittest.defaultTestLoader
    names = sys.argv[1:] or [s for s in SUITES if os.path.exists(os.path.join(HERE, s + ".py"))]
    suite = loader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped)
    counts_dir = os.environ.get("ZUNTA_TEST_COUNTS_DIR")
    if counts_dir:
        with open(os.path.join(counts_dir, "wine.counts"), "w") as counts:
            counts.write("%d %d\n" % (passed, failed))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
