#!/usr/bin/env python3
"""Fails when a source file includes a header from a layer above its own.

The folders are the layers: common → platform → device → firmware, server (the engine, no
Qt) → ui (the GUI library) → app (the wizard); cli sits on the engine alone. service (the
drive steps both front ends use) sits on firmware; bus (the same steps over D-Bus, and the
one way a front end opens them, here or there) on service and the platform factory; daemon (cobaltixd) is a front end of its own. platform/ is
itself split: its own files are the interfaces and their types; linux/, sim/ and record/
implement them (a replay borrows the simulated sleep inhibitor), and factory/ picks one of
them, so only factory/ and the front ends may name an implementation. Each row of ALLOWED
lists the layers a layer may include from; an engine layer may include no Qt header at all.
The build enforces the same through per-target include folders; this check also covers the
front ends and tests the build gives the whole tree. Usage: CheckIncludeRules.py SOURCE_DIR
"""
import pathlib
import re
import sys

PLATFORM_IMPLEMENTATIONS = ["platform/linux", "platform/sim", "platform/record"]
PLATFORM_ALL = ["platform"] + PLATFORM_IMPLEMENTATIONS + ["platform/factory"]
ENGINE_BASE = ["common", "platform", "device"]
FRONT_END_BASE = ENGINE_BASE + ["firmware", "server"] + PLATFORM_IMPLEMENTATIONS + ["platform/factory"]
ALLOWED = {
    "common": ["common"],
    "platform": ["common", "platform"],
    "platform/linux": ["common", "platform", "platform/linux"],
    "platform/sim": ["common", "platform", "platform/sim"],
    "platform/record": ["common", "platform", "platform/sim", "platform/record"],
    "platform/factory": ["common"] + PLATFORM_ALL,
    "device": ENGINE_BASE,
    "firmware": ENGINE_BASE + ["firmware"],
    "server": ["common", "platform", "server"],
    "ui": ENGINE_BASE + ["firmware", "server", "ui"],
    "service": ENGINE_BASE + ["firmware", "service"],
    "bus": ENGINE_BASE + ["firmware", "service", "platform/linux", "platform/record", "platform/factory", "bus"],
    "daemon": FRONT_END_BASE + ["service", "bus", "daemon"],
    "app": FRONT_END_BASE + ["service", "bus", "ui", "app"],
    "cli": FRONT_END_BASE + ["service", "bus", "cli"],
}
ENGINE = {"common", "device", "firmware", "server", "service", "bus", "daemon"} | set(PLATFORM_ALL)
PROJECT_FOLDERS = {layer.split("/", 1)[0] for layer in ALLOWED} | {"tests", "tools", "bench", "examples"}

LOCAL_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.MULTILINE)
QT_HEADER = re.compile(r"^(Q[A-Za-z]|Qt[A-Za-z]*/|qt)")


def layer_of(path: str):
    """The most specific layer a file (or an included header) belongs to, or None."""
    parts = path.split("/")
    if len(parts) > 2 and "/".join(parts[:2]) in ALLOWED:
        return "/".join(parts[:2])
    return parts[0] if parts[0] in ALLOWED else None


def violations(root: pathlib.Path):
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        layer = layer_of(rel)
        if layer is None:
            continue
        allowed = ALLOWED[layer]
        text = path.read_text(encoding="utf-8", errors="replace")
        for header in LOCAL_INCLUDE.findall(text):
            if "/" not in header or header.split("/", 1)[0] not in PROJECT_FOLDERS:
                continue
            target = layer_of(header)
            if target not in allowed:
                yield f"{rel}: includes {header} ({layer}/ may include only {', '.join(allowed)})"
        if layer in ENGINE:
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
