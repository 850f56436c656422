"""Runs every tests/e2e/test_*.py and prints one summary line. A suite that
cannot start (a port it needs is busy, the app does not come up) fails the run."""
import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py")
result = unittest.TextTestRunner(verbosity=2).run(suite)
# Errors of a class or module set-up belong to no single test but fail the run all the same.
test_errors = sum(1 for t, _ in result.errors if isinstance(t, unittest.TestCase))
failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
skipped = len(result.skipped)
passed = max(0, result.testsRun - len(result.failures) - test_errors - skipped - len(result.unexpectedSuccesses))
print(f"e2e: {passed} passed, {failed} failed, {skipped} skipped")
sys.exit(1 if failed or result.testsRun == 0 else 0)
