#!/usr/bin/python3
# scripts/check-includes on small trees laid out like the repository: every
# module of scripts/host-floors present, one include or link at a time.
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-includes"


def modules():
    for line in (ROOT / "scripts" / "host-floors").read_text().splitlines():
        yield from line.split("#", 1)[0].split()


class CheckIncludes(unittest.TestCase):
    def run_on(self, files, cmake=""):
        with tempfile.TemporaryDirectory() as tree:
            for name in modules():
                (Path(tree) / "src" / name).mkdir(parents=True, exist_ok=True)
                (Path(tree) / "src" / name / "own.hpp").write_text("#pragma once\n")
            for path, text in files.items():
                (Path(tree) / path).parent.mkdir(parents=True, exist_ok=True)
                (Path(tree) / path).write_text(text)
            (Path(tree) / "CMakeLists.txt").write_text(cmake)
            done = subprocess.run([sys.executable, str(SCRIPT), "--root", tree], capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_includes_and_links_by_their_floors(self):
        cases = [
            ("down", {"src/acl/a.cpp": '#include "shell/own.hpp"\n'}, "", 0, ""),
            ("own module", {"src/acl/a.cpp": '#include "acl/own.hpp"\n'}, "", 0, ""),
            ("system and generated headers", {"src/acl/a.cpp": '#include "sqlite3.h"\n#include <shell/x.hpp>\n'}, "", 0, ""),
            ("entry point", {"src/main.cpp": '#include "app/own.hpp"\n'}, "", 0, ""),
            ("up", {"src/shell/a.cpp": '#include "local_files/own.hpp"\n'}, "", 1,
             "src/shell/a.cpp:1: shell includes local_files/own.hpp (up: local_files)"),
            ("sideways", {"src/acl/a.cpp": '\n#include "commands/own.hpp"\n'}, "", 1,
             "src/acl/a.cpp:2: acl includes commands/own.hpp (sideways: commands)"),
            ("plugins beside each other", {"src/plugins/os/a.cpp": '#include "plugins/sql/own.hpp"\n'}, "", 1,
             "plugins/os includes plugins/sql/own.hpp (sideways: plugins/sql)"),
            ("plugins' shared floor", {"src/plugins/os/a.cpp": '#include "plugins/own.hpp"\n'}, "", 0, ""),
            ("a link up", {}, "velmora_link(acl velmora_shell velmora_auth_http)\n", 1,
             "CMakeLists.txt:1: velmora_acl links velmora_auth_http (up)"),
            ("a module without a floor", {"src/newthing/a.cpp": "\n"}, "", 1, "src/newthing: a module without a floor"),
        ]
        for name, files, cmake, status, line in cases:
            with self.subTest(name):
                got, out = self.run_on(files, cmake)
                self.assertEqual(got, status, out)
                self.assertIn(line, out)

    def test_the_repository_stands_on_its_floors(self):
        done = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout)


if __name__ == "__main__":
    unittest.main()
