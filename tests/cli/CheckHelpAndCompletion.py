#!/usr/bin/env python3
"""cobaltix-cli's help and version texts, and the bash completion, run as a user runs them.

Usage: CheckHelpAndCompletion.py CLI COMPLETION_FILE PROJECT_VERSION VENDOR_ID
"""
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

CLI, COMPLETION, VERSION, VENDOR = sys.argv[1:5]
COMMANDS = ["scan", "identify", "check", "update", "version", "history", "report"]


def cli(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)


def complete(*words):
    """COMPREPLY for a command line whose last word is being typed."""
    script = (f"source {COMPLETION}\n"
              "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
              "_cobaltix_cli\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n")
    result = subprocess.run(["bash", "-c", script, "bash", "cobaltix-cli", *words],
                            capture_output=True, text=True, timeout=60, check=True)
    return sorted(line for line in result.stdout.split("\n") if line)


class Help(unittest.TestCase):
    def test_asked_for_help_goes_to_stdout_and_succeeds(self):
        for args in (["--help"], ["-h"], ["help"]):
            with self.subTest(args=args):
                result = cli(*args)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertTrue(result.stdout.startswith("usage: cobaltix-cli [--direct] [--no-ask-password] [--record FILE [--record-serial]] COMMAND"))
                listed = re.findall(r"^  ([a-z]+) ", result.stdout, re.MULTILINE)
                self.assertEqual(listed, COMMANDS)

    def test_each_command_has_its_page(self):
        for command in COMMANDS:
            for args in (["help", command], [command, "--help"], [command, "-h"]):
                with self.subTest(args=args):
                    result = cli(*args)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    self.assertTrue(result.stdout.startswith(f"usage: cobaltix-cli {command}"), result.stdout)
                    self.assertIn("\nexit status:\n", result.stdout)

    def test_mistakes_are_usage_errors_on_stderr(self):
        for args in ([], ["bogus"], ["help", "bogus"], ["help", "scan", "check"], ["scan", "--bogus"]):
            with self.subTest(args=args):
                result = cli(*args)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertIn("usage: cobaltix-cli", result.stderr)

    def test_version(self):
        result = cli("--version")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        lines = result.stdout.split("\n")
        self.assertEqual(lines[0], f"cobaltix-cli {VERSION}")
        self.assertEqual(lines[1].lower(), f"supported vendor id: 0x{int(VENDOR, 16):04x}")
        self.assertRegex(lines[2], r"^build type: \w+$")


class OptionOrders(unittest.TestCase):
    """Help and the version wherever users type them, as git and systemctl take theirs.

    None of these makes the recording file: help, the version and a mistyped command line
    leave nothing behind."""

    def setUp(self):
        temp = tempfile.TemporaryDirectory()
        self.addCleanup(temp.cleanup)
        self.record = pathlib.Path(temp.name, "rec.jsonl")

    def run_table(self, cases):
        for args, status, stdout_start, stderr_has in cases:
            args = [str(self.record) if a == "REC" else a for a in args]
            with self.subTest(args=args):
                result = cli(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(result.stdout.startswith(stdout_start), result.stdout)
                if stdout_start == "":
                    self.assertEqual(result.stdout, "")
                if stderr_has is None:
                    self.assertEqual(result.stderr, "")
                else:
                    self.assertIn(stderr_has, result.stderr)
                self.assertFalse(self.record.exists(), "a recording was made")

    def test_help_and_version_after_the_global_options(self):
        version = cli("--version").stdout
        usage = "usage: cobaltix-cli [--direct]"
        update = "usage: cobaltix-cli update"
        self.run_table([
            (["--direct", "--version"], 0, version, None),
            (["--record", "REC", "--version"], 0, version, None),
            (["--record", "REC", "--record-serial", "--direct", "--version"], 0, version, None),
            (["--version", "--direct"], 0, version, None),
            (["--no-ask-password", "--version"], 0, version, None),
            (["--no-ask-password", "--direct", "help", "update"], 0, update, None),
            (["--direct", "--help"], 0, usage, None),
            (["--direct", "-h"], 0, usage, None),
            (["--record", "REC", "help"], 0, usage, None),
            (["--direct", "help", "update"], 0, update, None),
            (["--record", "REC", "update", "--help"], 0, update, None),
            (["--direct", "update", "--yes", "-h"], 0, update, None),
            (["update", "--json", "--help"], 0, update, None),
            # Asked-for help answers before the options are checked against each other.
            (["--record-serial", "--help"], 0, usage, None),
        ])

    def test_mistakes_around_them_stay_usage_errors(self):
        self.run_table([
            (["--direct"], 1, "", "usage: cobaltix-cli"),
            (["--bogus", "--version"], 1, "", "no such command: --bogus"),
            (["--direct", "help", "bogus"], 1, "", "no such command: bogus"),
            (["--no-ask-password"], 1, "", "usage: cobaltix-cli"),
            (["--no-ask-password", "--record-serial", "scan"], 1, "", "--record-serial needs --record FILE"),
            (["--record", "REC", "bogus"], 1, "", "no such command: bogus"),
            (["--record", "REC"], 1, "", "usage: cobaltix-cli"),
            (["--record-serial", "scan"], 1, "", "--record-serial needs --record FILE"),
        ])


class Completion(unittest.TestCase):
    def test_commands_and_options(self):
        cases = [
            ([""], COMMANDS + ["--help", "--version", "-h", "help", "--direct", "--no-ask-password", "--record",
                               "--record-serial"]),
            (["--no-ask-password", "up"], ["update"]),
            (["--direct", "up"], ["update"]),
            (["--record", "rec.jsonl", "up"], ["update"]),
            (["--record", "rec.jsonl", "--record-serial", "update", "--y"], ["--yes"]),
            (["--record", "rec.jsonl", "--"],
             ["--direct", "--no-ask-password", "--record", "--record-serial", "--help", "--version"]),
            (["--direct", "h"], ["help", "history"]),
            (["--direct", "help", "up"], ["update"]),
            (["u"], ["update"]),
            (["update", "--"], ["--help", "--json", "--yes"]),
            (["update", "--yes", "--"], ["--help", "--json"]),  # an option given is not offered again
            (["help", "ch"], ["check"]),
            (["scan", "--json", ""], ["--help", "--verbose"]),
            (["check", "--json", ""], ["--help"]),
            (["bogus", ""], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(*words), sorted(expected))

    def test_identify_offers_the_disks(self):
        disks = sorted(f"/dev/{entry.name}" for entry in pathlib.Path("/sys/block").iterdir())
        self.assertTrue(disks, "this machine lists no block device")
        self.assertEqual(complete("identify", ""), disks)
        self.assertEqual(complete("identify", disks[0]), [d for d in disks if d.startswith(disks[0])])
        self.assertEqual(complete("identify", "--j"), ["--json"])
        # One device only: after it, only the options.
        self.assertEqual(complete("identify", disks[0], ""), ["--help", "--json"])
        # A path that is no whole disk completes as a file.
        with tempfile.TemporaryDirectory() as temp:
            for name in ("sdz1", "sdz2", "other"):
                pathlib.Path(temp, name).touch()
            self.assertEqual(complete("identify", f"{temp}/sd"), [f"{temp}/sdz1", f"{temp}/sdz2"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
