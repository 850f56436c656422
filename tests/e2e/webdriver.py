"""The WebDriver client of the end-to-end suites; it lives in the kit (kit.py)
and keeps its old names here."""
from kit import Driver, WebDriverError, descendants, free_port, wait_until, _running  # noqa: F401
