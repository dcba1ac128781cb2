#!/usr/bin/env python3
"""Records the real-kernel cases afresh under QEMU and holds them to the committed ones.

Usage: CheckKernelRecordings.py BUILD_DIR

Each case is recorded on the real kernel with COBALTIX_RECORD, then replayed at once with
COBALTIX_REPLAY: the replay must match the recording exchange by exchange and answer as the
recorded run did. The fresh answers must also equal the committed .expect.json files, so
the committed recordings still say what a real kernel does. Exit 77 when QEMU is missing.
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
KERNEL = HERE.parent / "data" / "recordings" / "kernel"
PROGRAMS = {"cli": "cobaltix-cli", "steps": "cobaltix-record-steps"}


def main() -> int:
    build = pathlib.Path(sys.argv[1]).resolve()
    failed = 0
    with tempfile.TemporaryDirectory(prefix="cobaltix-recordings-") as out:
        made = subprocess.run([sys.executable, str(KERNEL / "make-kernel-recordings.py"), str(build), out],
                              capture_output=True, text=True, timeout=1100)
        print(made.stdout + made.stderr)
        if made.returncode != 0:
            return made.returncode
        for expect_path in sorted(pathlib.Path(out).glob("*.expect.json")):
            name = expect_path.name[:-len(".expect.json")]
            expect = json.loads(expect_path.read_text())
            env = dict(os.environ, COBALTIX_REPLAY=str(pathlib.Path(out) / f"{name}.jsonl"), COBALTIX_SIMULATION="")
            env.pop("COBALTIX_RECORD", None)
            run = subprocess.run([str(build / "bin" / PROGRAMS[expect["program"]]), *expect["args"]], env=env,
                                 capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
            answer = json.loads(run.stdout or "{}")
            problems = []
            if "replay mismatch" in run.stderr:
                problems.append(run.stderr.strip())
            if run.returncode != expect["exit"]:
                problems.append(f"exit {run.returncode}, recorded {expect['exit']}")
            for key, value in expect.items():
                if key not in ("args", "exit", "program", "devices") and answer.get(key) != value:
                    problems.append(f"{key}: replayed {answer.get(key)!r}, recorded {value!r}")
            committed = KERNEL / expect_path.name
            if not committed.exists() or json.loads(committed.read_text()) != expect:
                problems.append(f"the real kernel now answers {json.dumps(expect)}; the committed "
                                f"{committed.name} says otherwise (make the recordings again)")
            print(f"{name}: {'ok' if not problems else 'FAILED'}")
            for p in problems:
                print(f"  {p}")
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
