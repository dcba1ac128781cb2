#!/usr/bin/env python3
"""A small local version server for demos: serves the files of one folder over HTTP on
the loopback interface (with Content-Length, as the version check needs), and when asked
writes a version file (section "FWU") that offers a newer Cobaltix.

  scripts/version-server.py --dir DIR [--port 0] [--major 1 --minor 21 --setup NAME]

Prints "PORT <n>" on its first line once it listens, then serves until stopped."""
import argparse
import http.server
import os
import sys


def write_version_file(folder, port, major, minor, setup):
    base = f"http://127.0.0.1:{port}"
    text = (
        "[FWU]\r\n"
        f"Major={major}\r\n"
        f"Minor={minor}\r\n"
        f"URL={base}/news.html\r\n"
        f"SetupURL={base}/{setup}\r\n"
    )
    with open(os.path.join(folder, "version.ini"), "w", encoding="ascii") as f:
        f.write(text)
    news = os.path.join(folder, "news.html")
    if not os.path.exists(news):
        with open(news, "w", encoding="utf-8") as f:
            f.write(f"<html><body><h1>Cobaltix {major}.{minor:02d}</h1>"
                    "<p>This demo version brings nothing new.</p></body></html>\n")


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        sys.stderr.write("version-server: " + (fmt % args) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True, help="folder to serve")
    parser.add_argument("--port", type=int, default=0, help="port (0: any free one)")
    parser.add_argument("--major", type=int, help="write version.ini offering this major number")
    parser.add_argument("--minor", type=int, default=0)
    parser.add_argument("--setup", default="cobaltix-setup.sh", help="installer file name in the folder")
    args = parser.parse_args()

    folder = os.path.abspath(args.dir)
    handler = lambda *a, **kw: Handler(*a, directory=folder, **kw)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    port = server.server_address[1]
    if args.major is not None:
        write_version_file(folder, port, args.major, args.minor, args.setup)
    print(f"PORT {port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
