#!/usr/bin/env python3
"""Runs every benchmark of cobaltix-bench once, with a very short minimum time, and fails when
the program ends badly (abort, failed check, non-zero status), when a benchmark reports an
error, or when a benchmark the program lists did not report at all. The timings are printed
and never judged: the figures belong to the benchmark runs, not to the test suite.

Usage: CheckBenchmarksRun.py BENCH_PROGRAM MIN_TIME_ARGUMENT
"""
import json
import subprocess
import sys

BENCH, MIN_TIME = sys.argv[1:3]
TIMEOUT_SECONDS = 300


def main():
    listed = subprocess.run([BENCH, "--benchmark_list_tests=true"], capture_output=True, text=True,
                            timeout=TIMEOUT_SECONDS)
    if listed.returncode != 0:
        print(f"listing the benchmarks ended with status {listed.returncode}:\n{listed.stderr}")
        return 1
    names = [line for line in listed.stdout.splitlines() if line]
    if not names:
        print("the program lists no benchmark")
        return 1

    run = subprocess.run([BENCH, f"--benchmark_min_time={MIN_TIME}", "--benchmark_format=json"],
                         capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
    sys.stderr.write(run.stderr)
    if run.returncode != 0:
        # A negative status is the signal that ended it (SIGABRT from a failed check: -6).
        print(f"the benchmarks ended with status {run.returncode}")
        return 1
    try:
        results = json.loads(run.stdout)["benchmarks"]
    except (ValueError, KeyError) as error:
        print(f"the benchmarks' JSON answer could not be read: {error}\n{run.stdout[-2000:]}")
        return 1

    failures = []
    reported = set()
    for result in results:
        name = result.get("name", "?")
        reported.add(result.get("run_name", name))
        reported.add(name)
        if result.get("error_occurred"):
            failures.append(f"{name}: {result.get('error_message', 'error')}")
        else:
            print(f"{name}: {result.get('real_time')} {result.get('time_unit')} "
                  f"({result.get('iterations')} iterations)")
    failures += [f"{name}: listed, but reported nothing" for name in names if name not in reported]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
