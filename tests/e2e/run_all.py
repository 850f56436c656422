"""Runs every tests/e2e/test_*.py and prints one summary line."""
import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
suite = unittest.defaultTestLoader.discover(here, pattern="test_*.py")
result = unittest.TextTestRunner(verbosity=2).run(suite)
failed = len(result.failures) + len(result.errors)
passed = max(0, result.testsRun - len(result.failures) - sum(1 for t, _ in result.errors if hasattr(t, "_testMethodName")))
print(f"e2e: {passed} passed, {failed} failed")
sys.exit(1 if failed or result.testsRun == 0 else 0)
