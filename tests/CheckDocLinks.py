#!/usr/bin/env python3
"""Fails when a relative link in README.md or doc/*.md points nowhere.

A link is followed to the file it names (relative to the page it is on) and, when it carries
a #fragment into a Markdown page, to a heading of that page, named as GitHub names heading
anchors: lower case, punctuation dropped, blanks turned into hyphens, a repeated heading
numbered -1, -2, ... Links with a scheme (https:, mailto:) are left alone, as is anything
inside code. Usage: CheckDocLinks.py SOURCE_DIR
"""
import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")
INLINE_CODE = re.compile(r"`[^`]*`")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(text: str):
    """(line number, line) of every line outside fenced code blocks."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def slug(heading: str) -> str:
    text = heading.replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page: pathlib.Path):
    seen = {}
    found = set()
    for _, line in prose_lines(page.read_text(encoding="utf-8")):
        match = HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else "%s-%d" % (base, count))
    return found


def broken_links(root: pathlib.Path):
    pages = [root / "README.md"] + sorted((root / "doc").glob("*.md"))
    cache = {}
    for page in pages:
        if not page.is_file():
            continue
        for number, line in prose_lines(page.read_text(encoding="utf-8")):
            for match in LINK.finditer(INLINE_CODE.sub("", line)):
                target = match.group(1)
                if SCHEME.match(target):
                    continue
                path_part, _, fragment = target.partition("#")
                where = "%s:%d: %s" % (page.relative_to(root).as_posix(), number, target)
                destination = (page.parent / path_part).resolve() if path_part else page
                if not destination.exists():
                    yield where + ": no such file"
                    continue
                if not fragment or destination.suffix != ".md":
                    continue
                if destination not in cache:
                    cache[destination] = anchors(destination)
                if fragment not in cache[destination]:
                    yield where + ": no heading with that anchor"


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    problems = list(broken_links(pathlib.Path(argv[1]).resolve()))
    for problem in problems:
        print(problem)
    if problems:
        print("\n%d broken link(s)" % len(problems))
        return 1
    print("every relative link resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
