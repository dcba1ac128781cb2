#!/usr/bin/env python3
"""The real-kernel stage: one boot of the installed kernel under QEMU (TCG) runs every check.

Disks of the guest:
  AHCI port 0  model "CX MBR DISK OF THE KERNEL STAGE", revision "CX01": MBR, two ext4 partitions
  AHCI port 1  model "CX GPT DISK OF THE KERNEL STAGE", revision "CX02": GPT, 34 partitions, ext4 on 2,
               20, 33, 34
  (models longer than the 16 characters of the kernel's SCSI model in sysfs, so that a model
  read with IDENTIFY cannot be mistaken for one taken from sysfs)
  USB          QEMU's usb-storage (vendor 46F4), whose bridge does not pass ATA commands through

Exit status: 0 all checks hold, 1 a check failed, 77 QEMU or the kernel image are missing
(skipped, the reason printed) - unless COBALTIX_REQUIRE_KERNEL_STAGE is set, as on CI, where
missing parts are a failure.

  kernel_stage.py --cli build/bin/cobaltix-cli --probe build/bin/cobaltix-kernel-probe [--keep DIR]
"""

import argparse
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import uuid
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_guest  # noqa: E402
import usb_drive_stage  # noqa: E402

SKIP = 77
MiB = 1 << 20
SECTOR = 512

MBR_MODEL, MBR_REVISION, MBR_SERIAL = "CX MBR DISK OF THE KERNEL STAGE", "CX01", "CXMBR0001"
GPT_MODEL, GPT_REVISION, GPT_SERIAL = "CX GPT DISK OF THE KERNEL STAGE", "CX02", "CXGPT0002"
SYSFS_MODEL_CHARS = 16  # libata's INQUIRY product field: the first 16 characters of the model
GPT_PARTITIONS = 34
GPT_MOUNTED = (2, 20, 33, 34)
# More than one segment of the largest size the plan may choose (128 blocks), so that a full
# segment crosses real SG_IO.
IMAGE_BLOCKS = 512


def mkfs_ext4(image, offset, size):
    subprocess.run(["mke2fs", "-F", "-q", "-t", "ext4", "-E", f"offset={offset}", image, f"{size // 1024}k"],
                   check=True, stdout=subprocess.DEVNULL)


def write_mbr(image, size, partitions):
    """partitions: (start_sector, sectors) in order, type 83h."""
    with open(image, "wb") as f:
        f.truncate(size)
        mbr = bytearray(SECTOR)
        struct.pack_into("<I", mbr, 440, 0x43585442)
        for i, (start, count) in enumerate(partitions):
            entry = struct.pack("<B3sB3sII", 0, b"\xff\xff\xff", 0x83, b"\xff\xff\xff", start, count)
            mbr[446 + 16 * i:446 + 16 * (i + 1)] = entry
        mbr[510:512] = b"\x55\xaa"
        f.seek(0)
        f.write(mbr)


def write_gpt(image, size, partitions):
    """partitions: (first_lba, last_lba), Linux filesystem type, 128 entries of 128 bytes."""
    sectors = size // SECTOR
    linux = uuid.UUID("0FC63DAF-8483-4772-8E79-3D47D8E47DE4").bytes_le
    entries = bytearray(128 * 128)
    for i, (first, last) in enumerate(partitions):
        struct.pack_into("<16s16sQQQ", entries, 128 * i, linux, uuid.uuid4().bytes_le, first, last, 0)
        entries[128 * i + 56:128 * i + 56 + 72] = f"part{i + 1}".encode("utf-16-le").ljust(72, b"\0")
    entries_crc = zlib.crc32(entries)
    entry_sectors = len(entries) // SECTOR

    def header(current, backup, entries_lba):
        h = bytearray(struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x00010000, 92, 0, 0, current, backup,
                                  2 + entry_sectors, sectors - 2 - entry_sectors, uuid.uuid4().bytes_le,
                                  entries_lba, 128, 128, entries_crc))
        struct.pack_into("<I", h, 16, zlib.crc32(h))
        return bytes(h).ljust(SECTOR, b"\0")

    with open(image, "wb") as f:
        f.truncate(size)
        mbr = bytearray(SECTOR)
        mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\x00\x02\x00", 0xEE, b"\xff\xff\xff", 1,
                                   min(sectors - 1, 0xFFFFFFFF))
        mbr[510:512] = b"\x55\xaa"
        f.seek(0)
        f.write(mbr)
        f.seek(SECTOR)
        f.write(header(1, sectors - 1, 2))
        f.write(entries)
        f.seek((sectors - 1 - entry_sectors) * SECTOR)
        f.write(entries)
        f.write(header(sectors - 1, 1, sectors - 1 - entry_sectors))


def make_disks(workdir):
    mbr = os.path.join(workdir, "mbr.img")
    parts = [(2048, 8 * MiB // SECTOR), (2048 + 8 * MiB // SECTOR, 8 * MiB // SECTOR)]
    write_mbr(mbr, 20 * MiB, parts)
    for start, count in parts:
        mkfs_ext4(mbr, start * SECTOR, count * SECTOR)

    gpt = os.path.join(workdir, "gpt.img")
    part_size = 2 * MiB // SECTOR
    gparts = [(2048 + i * part_size, 2048 + (i + 1) * part_size - 1) for i in range(GPT_PARTITIONS)]
    write_gpt(gpt, (GPT_PARTITIONS * 2 + 4) * MiB, gparts)
    for number in GPT_MOUNTED:
        first, last = gparts[number - 1]
        mkfs_ext4(gpt, first * SECTOR, (last - first + 1) * SECTOR)

    usb = os.path.join(workdir, "usb.img")
    with open(usb, "wb") as f:
        f.truncate(16 * MiB)
    return [("ahci", mbr, {"model": MBR_MODEL, "ver": MBR_REVISION, "serial": MBR_SERIAL}),
            ("ahci", gpt, {"model": GPT_MODEL, "ver": GPT_REVISION, "serial": GPT_SERIAL}),
            ("usb", usb, {})]


GUEST_SCRIPT = r"""
# Disks by what they are, not by the order the kernel named them in.
disk_by_model() {
  for d in /sys/block/sd*; do
    [ "$(cat $d/device/model | sed 's/ *$//')" = "$1" ] && { basename $d; return; }
  done
}
usb_disk() {
  for d in /sys/block/sd*; do
    case "$(readlink -f $d)" in */usb*) basename $d; return;; esac
  done
}
MBR=$(disk_by_model "@MBR_SYSFS_MODEL@")
GPT=$(disk_by_model "@GPT_SYSFS_MODEL@")
USB=$(usb_disk)
echo "disks mbr=$MBR gpt=$GPT usb=$USB" > /out/disks.txt
cat /out/disks.txt
cat /sys/block/$MBR/device/model > /out/sysfs-model-mbr.txt
ls /sys/block/$GPT | grep "^$GPT" | sort > /out/gpt-partitions.txt

mounts() { grep "^/dev/" /proc/mounts | cut -d' ' -f1,2 | sort; }

# NAME COMMAND...: output to /out/NAME.txt with the exit status on its last line.
shift_run() { name=$1; shift; "$@" > /out/$name.txt 2>&1; echo "exit=$?" >> /out/$name.txt; }
# NAME COMMAND...: standard output alone to /out/NAME.json.
shift_json() { name=$1; shift; "$@" > /out/$name.json 2> /out/$name.err; echo "exit=$?" >> /out/$name.err; }

shift_run identify-ahci cobaltix-cli --direct identify /dev/$MBR
shift_json identify-ahci cobaltix-cli --direct identify /dev/$MBR --json
shift_run identify-usb cobaltix-cli --direct identify /dev/$USB
shift_json identify-usb cobaltix-cli --direct identify /dev/$USB --json
shift_run scan-verbose cobaltix-cli --direct scan --verbose
shift_json scan cobaltix-cli --direct scan --json --verbose
shift_run enum cobaltix-kernel-probe enum 46f4
shift_run plan-ahci cobaltix-kernel-probe plan /dev/$MBR 1000
cat /sys/block/$MBR/queue/max_hw_sectors_kb /sys/block/$MBR/queue/max_segments > /out/queue-ahci.txt

mount_all() {
  for p in 1 2; do mkdir -p /mnt/$MBR$p; mount -t ext4 /dev/$MBR$p /mnt/$MBR$p; done
  for p in @GPT_MOUNTED@; do mkdir -p /mnt/$GPT$p; mount -t ext4 /dev/$GPT$p /mnt/$GPT$p; done
}
try_mounts() {  # DISK PARTITIONS...: can each be mounted now?
  disk=$1; shift
  for p in "$@"; do
    mkdir -p /mnt/try
    if mount -t ext4 /dev/$disk$p /mnt/try 2>/dev/null; then echo "mount $disk$p=ok"; umount /mnt/try;
    else echo "mount $disk$p=refused"; fi
  done
}

# DOWNLOAD MICROCODE through the direct path, inside the whole update run.
mount_all
mounts > /out/mounts-before-update.txt
shift_run update cobaltix-kernel-probe update /dev/$MBR /test/image.bin
mounts > /out/mounts-after-update.txt
try_mounts $MBR 1 2 > /out/mount-after-update.txt

# The lock on real partitions: mount fails while held; all come back afterwards.
mount_all
mounts > /out/mounts-before-lock.txt
shift_run lock-mbr cobaltix-kernel-probe lock /dev/$MBR -- /bin/sh -c "grep '^/dev/' /proc/mounts | cut -d' ' -f1 > /out/mounts-held-mbr.txt; for p in 1 2; do if mount -t ext4 /dev/$MBR\$p /mnt/try 2>/dev/null; then echo mount $MBR\$p=ok; umount /mnt/try; else echo mount $MBR\$p=refused; fi; done"
try_mounts $MBR 1 2 > /out/mount-after-lock-mbr.txt
shift_run lock-gpt cobaltix-kernel-probe lock /dev/$GPT -- /bin/sh -c "grep '^/dev/' /proc/mounts | cut -d' ' -f1 > /out/mounts-held-gpt.txt; for p in @GPT_MOUNTED@; do if mount -t ext4 /dev/$GPT\$p /mnt/try 2>/dev/null; then echo mount $GPT\$p=ok; umount /mnt/try; else echo mount $GPT\$p=refused; fi; done"
try_mounts $GPT @GPT_MOUNTED@ > /out/mount-after-lock-gpt.txt

# A file open on the second partition: the lock fails with 8 and gives back the first.
mount_all 2>/dev/null
mounts > /out/mounts-before-busy.txt
echo data > /mnt/${MBR}2/busy; sync
sleep 600 < /mnt/${MBR}2/busy &
holder=$!
shift_run lock-busy cobaltix-kernel-probe lock /dev/$MBR
mounts > /out/mounts-after-busy.txt
kill $holder
wait $holder 2>/dev/null
true
"""


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, name, ok, detail=""):
        print(f"{'PASS' if ok else 'FAIL'}  {name}" + ("" if ok else f"\n      {detail}"))
        if not ok:
            self.failed += 1


def lines_of(text, prefix):
    return [line for line in text.splitlines() if line.startswith(prefix)]


def devices(text):
    """Kernel names (sdb2) in the first column of a mounts listing: whole names, never prefixes."""
    return {line.split()[0].rsplit("/", 1)[-1] for line in text.splitlines() if line.strip()}


def on_disk(disk, names):
    """The names that are partitions of disk (sdb2 and sdb20 of sdb, never sdbb1)."""
    return {name for name in names if re.fullmatch(rf"{re.escape(disk)}[0-9]+", name)}


def line_value(text, key):
    """The rest of the first line that starts with key= (a value that may hold blanks)."""
    found = lines_of(text, f"{key}=")
    return found[0][len(key) + 1:] if found else None


def field(text, key):
    m = re.search(rf"(?:^|\s){re.escape(key)}=(\S*)", text, re.M)
    return m.group(1) if m else None


def drive_registers(sense):
    """(Status, Error) the kernel reported for a failed command, as hex text; None when absent.

    Descriptor sense carries them in the ATA Status Return descriptor. Kernels before 6.10
    wrote fixed-format sense with ABORTED COMMAND 00h/00h and the registers 5 bytes later
    than SAT puts them (Error at byte 8, Status at byte 9); the program rightly does not
    trust that layout, but this test knows which kernel it booted.
    """
    if not sense or sense == "-":
        return None
    b = bytes.fromhex(sense)
    if b[0] & 0x7F == 0x72:
        i = 8
        while i + 1 < len(b):
            if b[i] == 0x09 and i + 13 < len(b):
                return (f"{b[i + 13]:02X}", f"{b[i + 3]:02X}")
            i += 2 + b[i + 1]
        return None
    if b[0] & 0x7F == 0x70 and len(b) >= 14 and b[2] & 0x0F == 0x0B:
        return (f"{b[9]:02X}", f"{b[8]:02X}")
    return None


def verify(result):
    c = Checks()
    f = result.text
    disks = dict(kv.split("=") for kv in f("disks.txt").split()[1:]) if f("disks.txt") else {}
    mbr, gpt, usb = disks.get("mbr", "?"), disks.get("gpt", "?"), disks.get("usb", "?")
    c.check("guest script ran to its end", result.exit_code == 0, result.console[-3000:])
    c.check("the three disks were found", all(disks.get(k) for k in ("mbr", "gpt", "usb")), f("disks.txt"))

    # identify on the AHCI disk, through the direct path.
    text = f("identify-ahci.txt")
    c.check("identify AHCI: direct path, status 0", "Transport  direct" in text and "Status     0 " in text, text)
    c.check("identify AHCI: model and revision read",
            f"Model      {MBR_MODEL}\n" in text and f"Revision   {MBR_REVISION}\n" in text, text)
    c.check("identify AHCI: the model is IDENTIFY's, not the 16 characters sysfs holds",
            f("sysfs-model-mbr.txt").strip() == MBR_MODEL[:SYSFS_MODEL_CHARS].strip() and
            len(MBR_MODEL) > SYSFS_MODEL_CHARS, f("sysfs-model-mbr.txt"))
    try:
        j = json.loads(f("identify-ahci.json"))
        ok = j.get("model") == MBR_MODEL and j.get("revision") == MBR_REVISION and j.get("status") == 0
        ok = ok and j.get("downloadMicrocode", {}).get("supported") is False
    except ValueError:
        ok, j = False, f("identify-ahci.json")
    c.check("identify AHCI --json: model, revision, what the drive claims", ok, j)

    # identify on QEMU's USB disk: the bridge refuses, nothing crashes.
    text = f("identify-usb.txt")
    c.check("identify USB: transport usb, designed status 4, exit 2",
            "Transport  usb" in text and "Status     4 " in text and text.rstrip().endswith("exit=2"), text)
    c.check("identify USB: told that the bridge does not pass ATA commands through",
            "the USB bridge does not pass ATA commands through" in text, text)
    try:
        j = json.loads(f("identify-usb.json"))
        ok = j.get("status") == 4 and j.get("detail") == "the USB bridge does not pass ATA commands through"
    except ValueError:
        ok, j = False, f("identify-usb.json")
    c.check("identify USB --json: status 4 with the bridge detail", ok, j)

    # The sysfs walk without a udev daemon.
    text = f("scan-verbose.txt")
    c.check("scan --verbose: the USB disk seen with 46F4, not offered (other vendor)",
            re.search(rf"/dev/{usb}  46F4:[0-9A-F]{{4}} .* not offered: its USB vendor is not the supported one",
                      text) is not None, text)
    text = f("enum.txt")
    disk = next((line for line in lines_of(text, "disk ") if f"path=/dev/{usb} " in line), "")
    c.check("walk with 46F4 supported: the USB disk found with VID/PID",
            field(disk, "vid") == "46F4" and field(disk, "pid") not in (None, "0000"), text)
    c.check("walk with 46F4 supported: not offered, IDENTIFY refused by the bridge (status 4)",
            field(disk, "offered") == "0" and field(disk, "status") == "4" and
            "the USB bridge does not pass ATA commands through" in disk, text)
    c.check("walk: no candidate", field(text, "candidates") == "0", text)
    c.check("walk: the AHCI disks are not USB disks", f"/dev/{mbr} " not in text and f"/dev/{gpt} " not in text,
            text)

    # The segment size from the kernel's queue limits of the AHCI disk (QEMU's disk states no
    # DOWNLOAD MICROCODE words).
    text = f("plan-ahci.txt")
    queue = f("queue-ahci.txt").split()
    expected = 0
    if len(queue) == 2:
        expected = min(int(queue[0]) * 1024, (int(queue[1]) - 1) * 4096)
    c.check("segment plan: the queue limit read from sysfs, the size below it",
            field(text, "queue-bytes") == str(expected) and field(text, "ok") == "1" and
            int(field(text, "blocks") or 0) == min(128, expected // 512), text + " ".join(queue))

    # DOWNLOAD MICROCODE on the AHCI disk through the direct path.
    text = f("update.txt")
    commands = lines_of(text, "command ")
    downloads = [line for line in commands if field(line, "cdb")[28:30] == "92"]
    c.check("update: fails with 6009 after the lock (outcome failed)",
            field(text, "code") == "6009" and field(text, "outcome") == "3", text)
    detail = line_value(text, "detail") or ""
    plan_blocks = int(field(f("plan-ahci.txt"), "blocks") or 0)
    # libata 6.1 reports the refusal in fixed-format sense whose registers the program rightly
    # does not read: the sense key (Bh, ABORTED COMMAND) is the evidence it has.
    c.check("update: the program's detail names the first segment, its size and the drive's refusal",
            detail.startswith(f"/dev/{mbr}: DOWNLOAD MICROCODE: segment 1 of ") and
            f"(offset 0x0, {plan_blocks} blocks)" in detail and "sense key Bh" in detail, detail)
    c.check("update: the first segment is a full one through real SG_IO",
            bool(downloads) and plan_blocks > 4 and field(downloads[0], "length") == str(plan_blocks * SECTOR) and
            int(field(downloads[0], "cdb")[12:14], 16) == plan_blocks % 256, text)
    steps = [line for line in text.splitlines() if line.startswith(("command ", "volume "))]
    first_download = next((i for i, line in enumerate(steps) if line in downloads), len(steps))
    last_command = max((i for i, line in enumerate(steps) if line.startswith("command ")), default=-1)
    holds = [(i, field(line, "name")) for i, line in enumerate(steps) if field(line, "step") == "hold"]
    releases = [i for i, line in enumerate(steps) if field(line, "step") == "release"]
    c.check("update: every mounted volume held before the first DOWNLOAD MICROCODE, released after the last command",
            {name for _, name in holds} >= {f"{mbr}1", f"{mbr}2"} and
            all(i < first_download for i, _ in holds) and len(releases) == len(holds) and
            all(i > last_command for i in releases), "\n".join(steps))
    c.check("update: one DOWNLOAD MICROCODE sent with CK_COND, refused by the drive with ERR/ABRT",
            len(downloads) == 1 and int(field(downloads[0], "cdb")[4:6], 16) & 0x20 and
            drive_registers(field(downloads[0], "sense")) in (("41", "04"), ("51", "04")), text)
    c.check("update: STANDBY IMMEDIATE sent after it",
            bool(downloads) and commands.index(downloads[0]) < len(commands) - 1 and
            field(commands[-1], "cdb")[28:30] == "E0", text)
    c.check("update: IDENTIFY sent without CK_COND",
            any(field(line, "cdb")[28:30] == "EC" and field(line, "cdb")[4:6] == "0E" for line in commands), text)
    c.check("update: nothing left held", field(text, "held") == "-" and
            f"free {mbr}1=1" in text and f"free {mbr}2=1" in text, text)
    c.check("update: the volumes were unmounted for it and can be mounted again",
            {f"{mbr}1", f"{mbr}2"} <= devices(f("mounts-before-update.txt")) and
            not on_disk(mbr, devices(f("mounts-after-update.txt"))) and
            f"mount {mbr}1=ok" in f("mount-after-update.txt") and f"mount {mbr}2=ok" in f("mount-after-update.txt"),
            f("mounts-before-update.txt") + f("mounts-after-update.txt") + f("mount-after-update.txt"))

    # The volume lock on real partitions.
    text = f("lock-mbr.txt")
    c.check("lock MBR: 0, both partitions held", field(text, "lock") == "0" and
            sorted(lines_of(text, "held=")[0][5:].split(",")) == [f"{mbr}1", f"{mbr}2"], text)
    c.check("lock MBR: unmounted while held", not on_disk(mbr, devices(f("mounts-held-mbr.txt"))),
            f("mounts-held-mbr.txt"))
    c.check("lock MBR: mount refused while held",
            f"mount {mbr}1=refused" in text and f"mount {mbr}2=refused" in text, text)
    c.check("lock MBR: released, nothing held, mountable again",
            lines_of(text, "held=")[-1] == "held=-" and f"free {mbr}1=1" in text and
            f("mount-after-lock-mbr.txt").count("=ok") == 2, text + f("mount-after-lock-mbr.txt"))

    partitions = f("gpt-partitions.txt").split()
    c.check(f"GPT disk shows {GPT_PARTITIONS} partitions", len(partitions) == GPT_PARTITIONS, partitions)
    text = f("lock-gpt.txt")
    held = sorted(lines_of(text, "held=")[0][5:].split(",")) if lines_of(text, "held=") else []
    mounted = sorted(f"{gpt}{p}" for p in GPT_MOUNTED)
    c.check("lock GPT: 0", field(text, "lock") == "0", text)
    c.check("lock GPT: every mounted volume unmounted while held, also beyond partition 31",
            set(mounted) <= devices(f("mounts-before-lock.txt")) and
            not on_disk(gpt, devices(f("mounts-held-gpt.txt"))),
            f("mounts-before-lock.txt") + "--- held:\n" + f("mounts-held-gpt.txt"))
    c.check("lock GPT: every mounted volume held", all(name in held for name in mounted), text)
    c.check("lock GPT: mount refused while held", all(f"mount {name}=refused" in text for name in mounted), text)
    c.check("lock GPT: released, mountable again", lines_of(text, "held=")[-1:] == ["held=-"] and
            f("mount-after-lock-gpt.txt").count("=ok") == len(GPT_MOUNTED), text + f("mount-after-lock-gpt.txt"))

    text = f("lock-busy.txt")
    c.check("open file on a volume: lock fails with 8", field(text, "lock") == "8", text)
    c.check("open file on a volume: nothing held, the first volume free again",
            all(line == "held=-" for line in lines_of(text, "held=")) and f"free {mbr}1=1" in text, text)
    c.check("open file on a volume: the busy one stays mounted",
            f"{mbr}2" in devices(f("mounts-after-busy.txt")), f("mounts-after-busy.txt"))
    return c.failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--usb-drive", help="cobaltix-usb-drive: also run the user-space USB drive's checks")
    parser.add_argument("--usb-watch", help="cobaltix-usb-watch, with --usb-drive")
    parser.add_argument("--keep", help="keep the guest's files and console here")
    parser.add_argument("--timeout", type=int, default=900)
    args = parser.parse_args()
    required = bool(os.environ.get("COBALTIX_REQUIRE_KERNEL_STAGE")) or os.environ.get("CI") == "true"
    try:
        qemu_guest.find_qemu()
        qemu_guest.find_kernel()
        qemu_guest.find_busybox()
    except qemu_guest.Unavailable as e:
        print(f"kernel stage {'cannot run' if required else 'skipped'}: {e}")
        return 1 if required else SKIP

    with tempfile.TemporaryDirectory(prefix="cobaltix-kernel-") as workdir:
        disks = make_disks(workdir)
        image = os.urandom(IMAGE_BLOCKS * SECTOR)
        script = (GUEST_SCRIPT.replace("@MBR_SYSFS_MODEL@", MBR_MODEL[:SYSFS_MODEL_CHARS].rstrip())
                  .replace("@GPT_SYSFS_MODEL@", GPT_MODEL[:SYSFS_MODEL_CHARS].rstrip())
                  .replace("@GPT_MOUNTED@", " ".join(str(p) for p in GPT_MOUNTED)))
        binaries, files, modules = [args.cli, args.probe], {"test/image.bin": image}, qemu_guest.DEFAULT_MODULES
        if args.usb_drive:
            more_binaries, more_files = usb_drive_stage.guest_files(workdir, args.usb_drive, args.usb_watch)
            binaries, modules, script = binaries + more_binaries, modules + usb_drive_stage.MODULES, \
                script + usb_drive_stage.GUEST_SCRIPT
            files.update(more_files)
        guest = qemu_guest.Guest(binaries=binaries, files=files, script=script, disks=disks, modules=modules)
        result = guest.run(timeout=args.timeout)
    print(f"guest ran {result.seconds:.0f} s, script exit {result.exit_code}")
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        with open(os.path.join(args.keep, "console.log"), "w") as out:
            out.write(result.console)
        for name, data in result.files.items():
            with open(os.path.join(args.keep, name), "wb") as out:
                out.write(data)
    failed = verify(result)
    if args.usb_drive:
        usb_checks = Checks()
        usb_drive_stage.verify(result, usb_checks)
        failed += usb_checks.failed
    if failed:
        print(f"\n{failed} check(s) failed; guest console:\n{result.console[-6000:]}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
