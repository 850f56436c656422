#!/usr/bin/python3
"""Compiles the page scripts under src/ into a C++ lookup table."""
import argparse
import pathlib


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--src", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    src = pathlib.Path(args.src)
    entries = []
    for path in sorted(src.rglob("*.js")):
        name = path.relative_to(src).as_posix()
        data = path.read_bytes()
        body = ",".join(str(b) for b in data)
        entries.append((name, body, len(data)))
    out = ['#include "shell/embedded_scripts.hpp"', "#include <string_view>", "namespace shell {", "namespace {"]
    for i, (name, body, n) in enumerate(entries):
        out.append(f"const char script_{i}[] = {{{body}{',' if body else ''}0}};")
    out.append("struct Entry { std::string_view name; std::string_view text; };")
    out.append("const Entry entries[] = {")
    for i, (name, _, n) in enumerate(entries):
        out.append(f'  {{"{name}", std::string_view(script_{i}, {n})}},')
    if not entries:
        out.append('  {"", std::string_view()},')
    out.append("};")
    out.append("}  // namespace")
    out.append("std::string_view embedded_script(std::string_view name) {")
    out.append("  for (const auto& e : entries) if (!e.name.empty() && e.name == name) return e.text;")
    out.append("  return {};")
    out.append("}")
    out.append("}  // namespace shell")
    text = "\n".join(out) + "\n"
    target = pathlib.Path(args.out)
    if not target.exists() or target.read_text() != text:
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text)


if __name__ == "__main__":
    main()
