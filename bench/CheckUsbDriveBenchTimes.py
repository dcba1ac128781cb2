#!/usr/bin/env python3
"""usb_drive_bench.py's judgement of the guest's times.txt, on small made-up files (the guest
is never booted here): a timed run that failed, or one that never ran, fails the bench and
names the command; a clean set passes. And the guest's script times the very commands the
judgement names, with the command line going --direct (no service runs in the guest).
"""
import os
import re
import shlex
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import usb_drive_bench as bench  # noqa: E402

RUNS = 3


def times_file(statuses=None, left_out=()):
    """times.txt as cobaltix-guest-time writes it, every label as often as the guest runs it;
    statuses: {label: exit status of its last run}; left_out: labels that never ran."""
    lines = []
    for label, count in bench.expected_runs(RUNS).items():
        if label in left_out:
            continue
        for i in range(count):
            status = (statuses or {}).get(label, 0) if i == count - 1 else 0
            lines.append(f"{label} ms={12.5 + i:.1f} exit={status}")
    return "\n".join(lines) + "\n"


class TimesTest(unittest.TestCase):
    def test_clean_runs_pass(self):
        times = bench.read_times(times_file())
        self.assertEqual(bench.failed_runs(times, RUNS), [])
        self.assertEqual(len(times["identify"]), bench.MIN_IDENTIFY_RUNS)
        self.assertEqual(times["hdparm -I"][1], (13.5, 0))

    def test_failures_name_the_command_and_its_status(self):
        cases = {
            "update 8M": (19, "update 8M: `cobaltix-cli --direct update --yes --json` exited with status 19 "
                              "(1 of 3 runs)"),
            "hdparm -I": (128, "hdparm -I: `hdparm -I /dev/$USB_DISK` exited with status 128 (1 of 15 runs)"),
        }
        for label, (status, message) in cases.items():
            with self.subTest(label):
                times = bench.read_times(times_file({label: status}))
                self.assertEqual(bench.failed_runs(times, RUNS), [message])

    def test_every_run_failing_fails_every_label(self):
        text = re.sub(r"exit=0$", "exit=19", times_file(), flags=re.M)
        failures = bench.failed_runs(bench.read_times(text), RUNS)
        self.assertEqual(len(failures), len(bench.timed_commands()))

    def test_a_run_missing_from_the_file_fails(self):
        times = bench.read_times(times_file(left_out=("raw 1M",)))
        self.assertEqual(bench.failed_runs(times, RUNS),
                         ["raw 1M: `" + bench.timed_commands()["raw 1M"] + "` ran 0 times, not 3"])


class ScriptTest(unittest.TestCase):
    def test_the_guest_times_what_the_judgement_names(self):
        script = bench.script(RUNS)
        for label, command in bench.timed_commands().items():
            self.assertIn(f"t {shlex.quote(label)} {command}\n", script)

    def test_the_command_line_always_goes_direct(self):
        script = bench.script(RUNS)
        self.assertIn("cobaltix-cli --direct", script)
        self.assertIsNone(re.search(r"cobaltix-cli (?!--direct)", script))


if __name__ == "__main__":
    unittest.main()
