#!/usr/bin/env python3
"""Makes the real-kernel recordings again: a Debian kernel under QEMU with an AHCI disk and
QEMU's USB disk, each case run once with COBALTIX_RECORD (needs the packages of the
kernel stage: qemu-system-x86, linux-image-amd64, busybox-static; no root, no KVM).

Usage: make-kernel-recordings.py BUILD_DIR [OUT_DIR]

OUT_DIR (default: this folder) receives the files. Exit status 77 when QEMU, the kernel
image or busybox are missing (1 where COBALTIX_REQUIRE_KERNEL_STAGE is set).

For each case the recording goes to NAME.jsonl and what the program answered to
NAME.expect.json, which test_cli_recordings holds the replay to:

  ahci-identify      IDENTIFY DEVICE on the AHCI disk through libata's SAT layer
  usb-identify       QEMU's USB bridge refuses ATA PASS-THROUGH: ILLEGAL REQUEST 20h/00h,
                     fixed-format sense
  ahci-download      DOWNLOAD MICROCODE on the direct path: the disk refuses it with
                     ERR/ABRT, descriptor-format sense with the ATA status return
  ahci-satdownload   the same in SAT blocks, so the status read-back follows: libata
                     refuses RETURN RESPONSE INFORMATION with 24h/00h
  ahci-descdownload  MODE SELECT sets D_SENSE first, so the refusal comes back in
                     descriptor-format sense (72h) with the ATA Status Return descriptor
  scan               the sysfs facts of both disks in the header (QEMU's USB disk is of
                     another vendor, so nothing is offered)
  usb-update         the whole update of a supported USB drive through usb-storage: the
                     user-space drive (cobaltix-usb-drive on dummy_hcd) serving the demo
                     drive, partitions 3 and 40 mounted, the demo catalogue's image
"""
import json
import os
import pathlib
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[3]
sys.path.insert(0, str(REPO / "tests" / "kernel"))
import qemu_guest  # noqa: E402  (the kernel stage's guest runner)
import usb_drive_stage  # noqa: E402  (the user-space USB drive in that guest)

SKIP = 77
DISK_BYTES = 16 << 20
AHCI_OPTIONS = {"model": "VALDREN QEMU AHCI", "ver": "0102", "serial": "QM00001REC"}

# name: (program, arguments); the AHCI disk is /dev/sda, the USB disk /dev/sdb.
CASES = {
    "ahci-identify": ("cli", ["identify", "/dev/sda", "--json"]),
    "usb-identify": ("cli", ["identify", "/dev/sdb", "--json"]),
    "ahci-download": ("steps", ["download", "/dev/sda"]),
    "ahci-satdownload": ("steps", ["satdownload", "/dev/sda"]),
    "ahci-descdownload": ("steps", ["descdownload", "/dev/sda"]),
    "scan": ("cli", ["scan", "--json"]),
}
# Recorded on the user-space USB drive, started after the cases above so they do not see it.
USB_CASES = {
    "usb-update": ("cli", ["update", "--yes", "--json"]),
}
PROGRAMS = {"cli": "cobaltix-cli", "steps": "cobaltix-record-steps"}
# The guest has no system bus: the command line takes the steps itself, as root. A replay
# runs them in the program anyway.
GUEST_OPTIONS = {"cli": ["--direct"], "steps": []}
ANSWER_FIELDS = ("status", "transport", "model", "revision", "identifyStatus", "step", "modeSelect")
UPDATE_FIELDS = ("outcome", "newRevision")


def guest_script():
    lines = ["cd /out"]
    for name, (program, args) in CASES.items():
        command = " ".join([PROGRAMS[program], *GUEST_OPTIONS[program], *args])
        lines.append(f"COBALTIX_RECORD=/out/{name}.jsonl {command} > /out/{name}.out 2>/out/{name}.err; "
                     f"echo $? > /out/{name}.exit")
    script = "\n".join(lines) + "\n"
    for name, (program, args) in USB_CASES.items():
        script += usb_drive_stage.recording_script(name, args)
    return script


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 1
    bin_dir = pathlib.Path(sys.argv[1]).resolve() / "bin"
    out_dir = pathlib.Path(sys.argv[2]) if len(sys.argv) == 3 else HERE
    required = bool(os.environ.get("COBALTIX_REQUIRE_KERNEL_STAGE")) or os.environ.get("CI") == "true"
    try:
        qemu_guest.find_qemu()
        qemu_guest.find_kernel()
        qemu_guest.find_busybox()
    except qemu_guest.Unavailable as e:
        print(f"kernel recordings {'cannot be made' if required else 'skipped'}: {e}")
        return 1 if required else SKIP
    with tempfile.TemporaryDirectory() as tmp:
        disks = []
        for kind, options in (("ahci", AHCI_OPTIONS), ("usb", {})):
            image = pathlib.Path(tmp) / f"{kind}.img"
            with open(image, "wb") as f:
                f.truncate(DISK_BYTES)
            disks.append((kind, str(image), options))
        usb_binaries, usb_files = usb_drive_stage.guest_files(tmp, str(bin_dir / "cobaltix-usb-drive"),
                                                              str(bin_dir / "cobaltix-usb-watch"),
                                                              firmware_folder=str(bin_dir / "Firmware"))
        guest = qemu_guest.Guest(binaries=[str(bin_dir / p) for p in PROGRAMS.values()] + usb_binaries,
                                 files=usb_files, script=guest_script(), disks=disks,
                                 modules=qemu_guest.DEFAULT_MODULES + usb_drive_stage.MODULES)
        result = guest.run()
    if result.exit_code is None:
        print(result.console[-3000:], file=sys.stderr)
        print("the guest did not finish", file=sys.stderr)
        return 1
    for name, (program, args) in {**CASES, **USB_CASES}.items():
        recording = result.files.get(f"{name}.jsonl")
        if not recording:
            print(f"{name}: no recording; stderr: {result.text(name + '.err')}", file=sys.stderr)
            return 1
        (out_dir / f"{name}.jsonl").write_bytes(recording)
        answer = json.loads(result.text(f"{name}.out") or "{}")
        expect = {"program": program, "args": args, "exit": int(result.text(f"{name}.exit").strip() or -1)}
        expect.update({k: answer[k] for k in ANSWER_FIELDS if k in answer})
        if name in USB_CASES:
            expect.update({k: answer[k] for k in UPDATE_FIELDS if k in answer})
        if "devices" in answer:
            expect["devices"] = len(answer["devices"])
        (out_dir / f"{name}.expect.json").write_text(json.dumps(expect, indent=2) + "\n")
        print(f"{name}: exit {expect['exit']} {result.text(name + '.out').strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
