#!/usr/bin/env python3
"""Writes the licence documents resources/eula/92NN.rtf from the texts in resources/eula/text.

Run it after changing a text:  tools/make-licence-rtf.py
Text format: "# " starts the title line, "## " a section heading, blank lines separate paragraphs.
The documents are ANSI RTF as the licence dialog expects them: every character outside ASCII is
written as \\'hh bytes of the font's code page, the copyright sign as \\uN with a fallback, and
each file ends with "}\\r\\n" and one NUL byte.
"""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent / "resources" / "eula"
HEADER = r"{\rtf1\ansi\ansicpg932\deff0\deflang1033\deflangfe1041"

# id, text file, font table entry, code page of that font
DOCUMENTS = [
    (9200, "en", r"{\f0\fswiss\fprq2\fcharset0 Segoe UI;}", "cp1252"),
    (9201, "fr", r"{\f0\fswiss\fprq2\fcharset0 Segoe UI;}", "cp1252"),
    (9202, "de", r"{\f0\fswiss\fprq2\fcharset0 Segoe UI;}", "cp1252"),
    (9203, "it", r"{\f0\fswiss\fprq2\fcharset0 Segoe UI;}", "cp1252"),
    (9204, "es", r"{\f0\fswiss\fprq2\fcharset0 Segoe UI;}", "cp1252"),
    (9205, "pt", r"{\f0\fswiss\fprq2\fcharset0 Segoe UI;}", "cp1252"),
    (9206, "zh", r"{\f0\fnil\fprq2\fcharset134 SimSun;}", "cp936"),
    (9207, "ja", r"{\f0\fnil\fprq2\fcharset128 Meiryo UI;}", "cp932"),
]

# Written as \uN so that the documents carry Unicode escapes as well as code-page bytes.
UNICODE_ESCAPED = {"\u00a9"}


def escape(text, codec):
    out = []
    for ch in text:
        if ch in "\\{}":
            out.append("\\" + ch)
        elif ord(ch) < 0x80:
            out.append(ch)
        elif ch in UNICODE_ESCAPED:
            try:
                fallback = "".join("\\'%02x" % b for b in ch.encode(codec))
            except UnicodeEncodeError:
                fallback = "?"
            if len(fallback) > 4 * 1:  # \uc1: the fallback must be one character
                fallback = "?"
            out.append("\\u%d%s" % (ord(ch) if ord(ch) < 0x8000 else ord(ch) - 0x10000, fallback))
        else:
            try:
                out.append("".join("\\'%02x" % b for b in ch.encode(codec)))
            except UnicodeEncodeError:
                out.append("\\u%d?" % (ord(ch) if ord(ch) < 0x8000 else ord(ch) - 0x10000))
    return "".join(out)


def build(lang, fonttbl, codec):
    lines = [HEADER + r"{\fonttbl" + fonttbl + "}",
             r"{\*\generator Cobaltix licence tool;}\viewkind4\uc1 "]
    blocks = [b.strip() for b in (ROOT / "text" / (lang + ".txt")).read_text("utf-8").split("\n\n")]
    for block in blocks:
        if not block:
            continue
        text = " ".join(block.split("\n"))
        if text.startswith("## "):
            lines.append(r"\pard\sa100\b\fs22 " + escape(text[3:], codec) + r"\b0\fs20\par")
        elif text.startswith("# "):
            lines.append(r"\pard\sa200\qc\b\fs28 " + escape(text[2:], codec) + r"\b0\fs20\par")
        else:
            lines.append(r"\pard\sa200\fs20 " + escape(text, codec) + r"\par")
    return ("\r\n".join(lines) + "\r\n}\r\n").encode("ascii") + b"\0"


def main():
    for rid, lang, fonttbl, codec in DOCUMENTS:
        data = build(lang, fonttbl, codec)
        (ROOT / ("%d.rtf" % rid)).write_bytes(data)
        print("%d.rtf  %6d bytes  (%s)" % (rid, len(data), lang))


if __name__ == "__main__":
    main()
