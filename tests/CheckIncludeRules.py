#!/usr/bin/env python3
"""Fails when a source file includes a header from a layer above its own.

The folders are the layers: common → platform → device → firmware, server (the engine, no
Qt) → ui (the GUI library) → app (the wizard); cli sits on the engine alone. Each row of
ALLOWED lists the project folders a folder may include from; an engine folder may include
no Qt header at all. Usage: CheckIncludeRules.py SOURCE_DIR
"""
import pathlib
import re
import sys

ENGINE_BASE = ["common", "platform", "device"]
ALLOWED = {
    "common": ["common"],
    "platform": ["common", "platform"],
    "device": ENGINE_BASE,
    "firmware": ENGINE_BASE + ["firmware"],
    "server": ENGINE_BASE + ["server"],
    "ui": ENGINE_BASE + ["firmware", "server", "ui"],
    "app": ENGINE_BASE + ["firmware", "server", "ui", "app"],
    "cli": ENGINE_BASE + ["firmware", "server", "cli"],
}
ENGINE = {"common", "platform", "device", "firmware", "server"}
PROJECT_FOLDERS = set(ALLOWED) | {"tests", "tools", "bench", "examples"}

LOCAL_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.MULTILINE)
QT_HEADER = re.compile(r"^(Q[A-Za-z]|Qt[A-Za-z]*/|qt)")


def violations(root: pathlib.Path):
    for folder, allowed in ALLOWED.items():
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".in"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            rel = path.relative_to(root)
            for header in LOCAL_INCLUDE.findall(text):
                top = header.split("/", 1)[0]
                if "/" in header and top in PROJECT_FOLDERS and top not in allowed:
                    yield f"{rel}: includes {header} ({folder}/ may include only {', '.join(allowed)})"
            if folder in ENGINE:
                for header in SYSTEM_INCLUDE.findall(text):
                    if QT_HEADER.match(header):
                        yield f"{rel}: includes Qt header <{header}> (the engine builds without Qt)"


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = list(violations(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) break the layering")
        return 1
    print("include rules hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
