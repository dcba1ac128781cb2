#!/usr/bin/env python3
"""Makes the simulated drive's recordings again: one `cobaltix-cli update` per fault kind.

Usage: make-sim-recordings.py BUILD_DIR

Each case is run on the simulated drive with --record; the recording goes to sim/NAME.jsonl
and what the command answered (exit status, outcome, status, new revision) to
sim/NAME.expect.json, which the replay test holds the replayed command to. The update uses
the build's sample Firmware folder, so the recordings match the demo catalogue's image.
Run it again when the commands the engine sends change on purpose.
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent

# The case's keys come first: of duplicate keys, the first wins.
DRIVE = """[Disk0]
{extra}
Vid=3A7C
Pid=2001
FriendlyName=VALDREN Orlet Portable USB Device
DevicePath=/dev/sdb
Bus=usb
Removable=0
Model=VALDREN ORLET-2T
Revision=0102
NewRevision=0105
ImageBlocks=512
Volumes=sdb1,sdb2
Mounted=sdb1,sdb2

[Power]
ACLineStatus={ac}
"""

# name: (more keys of the drive, power line status, command)
UPDATE = ["update", "--yes", "--json"]
CASES = {
    "update-success": ("", 1, UPDATE),
    "update-rejected-segment": ("RejectSegment=2", 1, UPDATE),
    "update-no-identify-after-download": ("IdentifyAfterDownload=0", 1, UPDATE),
    "update-detached-during-download": ("DetachAfterSegment=2", 1, UPDATE),
    "update-segment-too-large-for-drive": ("MaxSegmentBlocks=64", 1, UPDATE),
    "update-transfer-too-large-for-bridge": ("MaxTransferBytes=32768", 1, UPDATE),
    "update-bridge-without-sat": ("Sat=0", 1, UPDATE),
    "update-drive-not-present": ("Present=0", 1, UPDATE),
    "update-removable-media": ("Removable=1", 1, UPDATE),
    "update-busy-volume": ("BusyVolumes=sdb2", 1, UPDATE),
    "update-on-battery": ("", 0, UPDATE),
    "identify-success": ("", 1, ["identify", "/dev/sdb", "--json"]),
    "scan-success": ("", 1, ["scan", "--json"]),
}

EXPECTED_FIELDS = ("outcome", "status", "model", "revision", "newRevision")


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 1
    cli = pathlib.Path(sys.argv[1]).resolve() / "bin" / "cobaltix-cli"
    out_dir = HERE / "sim"
    out_dir.mkdir(exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, (extra, ac, args) in CASES.items():
            simulation = pathlib.Path(tmp) / f"{name}.ini"
            simulation.write_text(DRIVE.format(extra=extra, ac=ac))
            recording = out_dir / f"{name}.jsonl"
            env = dict(os.environ, COBALTIX_SIMULATION=str(simulation))
            env.pop("COBALTIX_REPLAY", None)
            run = subprocess.run([str(cli), "--record", str(recording), *args], env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
            answer = json.loads(run.stdout) if run.stdout.strip() else {}
            expect = {"args": args, "exit": run.returncode}
            expect.update({k: answer[k] for k in EXPECTED_FIELDS if k in answer})
            if "devices" in answer:
                expect["devices"] = len(answer["devices"])
            (out_dir / f"{name}.expect.json").write_text(json.dumps(expect, indent=2) + "\n")
            recording.chmod(0o644)  # committed files are read by everyone
            print(f"{name}: exit {run.returncode}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
