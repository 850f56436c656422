"""Reads a sanitizer report from standard input and adds function and line to
each unsymbolised frame, "#3 0x... (/path/module+0x1234)", through addr2line."""
import re
import subprocess
import sys

FRAME = re.compile(r"^(\s*#\d+ 0x[0-9a-f]+ +)\((/[^+()]+)\+(0x[0-9a-f]+)\)\s*$")


def where(module, offset):
    try:
        out = subprocess.run(["addr2line", "-f", "-C", "-i", "-e", module, offset],
                             capture_output=True, text=True, timeout=20).stdout.split("\n")
    except (OSError, subprocess.TimeoutExpired):
        return None
    pairs = [f"{out[i]} {out[i + 1]}" for i in range(0, len(out) - 1, 2) if out[i] and out[i] != "??"]
    return " / ".join(pairs) or None


for line in sys.stdin:
    m = FRAME.match(line)
    found = where(m.group(2), m.group(3)) if m else None
    sys.stdout.write(f"{m.group(1)}{found} ({m.group(2)}+{m.group(3)})\n" if found else line)
