"""The user-space USB drive in the kernel stage's guest: cobaltix-usb-drive on dummy_hcd.

The guest's kernel sees a USB disk of the supported vendor (3A7C) whose ATA PASS-THROUGH
blocks reach the simulated layer's drive model and whose reads and writes reach a raw
image with a GPT table (partitions 1, 3 and 40; ext4 on 3 and 40, mounted before each
update). One drive is started per case, each from its own simulation file:

  update      the whole update: scan, identify, check, update --yes --json; the watcher
              (cobaltix-usb-watch) looks at mounts and O_EXCL holds the moment the first
              DOWNLOAD MICROCODE arrives; the segments are held against the queue limit
              (usb-storage's max_sectors lowered to 96, so the kernel's limit decides)
  reject      RejectSegment=2
  detach      DetachAfterSegment=1: the drive unbinds itself, a real unplug
  nosat       Sat=0: the bridge refuses ATA PASS-THROUGH
  incomplete  CompleteCount=1: the drive never reports the image complete
  wrongimage  the drive expects another image than the catalogue's (ImageSha256)

Every drive checks the image it receives against the catalogue's image (ImageSha256), as a
real drive checks its firmware, so an image sent with wrong bytes fails the update.

kernel_stage.py adds MODULES to the guest, guest_files() to its files and binaries,
GUEST_SCRIPT to the end of its script, and calls verify() with its result.
"""

import hashlib
import json
import os
import re
import subprocess

MODULES = ["dummy_hcd", "libcomposite", "usb_f_fs"]
MiB = 1 << 20
SECTOR = 512

VENDOR_ID = "3A7C"
PRODUCT_ID = "2001"
# Longer than the 16 characters of INQUIRY, so IDENTIFY's model and the kernel's differ.
MODEL = "VALDREN ORLET-2T PORTABLE"
INQUIRY_PRODUCT = "Orlet Portable"
REVISION, NEW_REVISION = "0102", "0105"
IMAGE_BLOCKS = 512
# usb-storage's transfer limit is lowered to this many sectors before the update, so that
# the kernel's queue, not the design's 128 or the drive's word 235, sets the segment size.
MAX_SECTORS = 96
DESIGN_SEGMENT_BLOCKS = 128
DRIVE_MAX_SEGMENT_BLOCKS = 1024
PAGE = 4096

PARTITIONS = {1: (2048, 2048), 3: (4096, 8192), 40: (12288, 8192)}  # number: (start, sectors)
MOUNTED = (3, 40)
BACKING_BYTES = 24 * MiB
LINUX_FS = "0FC63DAF-8483-4772-8E79-3D47D8E47DE4"

DRIVE = """[Disk0]
Vid={vid}
Pid={pid}
FriendlyName=VALDREN {product} USB Device
Model={model}
Revision={revision}
NewRevision={new_revision}
Serial=CXUSB0000042
ImageBlocks={blocks}
MaxSegmentBlocks={max_segment}
{extra}
"""
# The drive works on each segment a while, so the watcher sees the lock as it is then.
SLOW = "SegmentDelayMs=300\n"
CASES = {
    "update": SLOW,
    "reject": SLOW + "RejectSegment=2",
    "detach": SLOW + "DetachAfterSegment=1",
    "nosat": "Sat=0",
    "incomplete": SLOW + "CompleteCount=1",
    "wrongimage": SLOW,
}
CATALOGUE = f"""[Firmware]
0000model={MODEL}
0000rev={NEW_REVISION}
0000rev0000={REVISION}
0000=ORLET2TP_{NEW_REVISION}.bin
"""


# The recorded update runs on the demo catalogue (the build's Firmware folder), so that the
# replay on any machine finds the same image: the drive is the demo drive.
RECORDING_MODEL = "VALDREN ORLET-2T"


def drive_file(case, model=MODEL, extra=None, image_sha256=None):
    """image_sha256: the digest of the image the drive takes; None: it takes any."""
    extra = CASES[case] if extra is None else extra
    if image_sha256:
        extra = "ImageSha256=%s\n%s" % (image_sha256, extra)
    return DRIVE.format(vid=VENDOR_ID, pid=PRODUCT_ID, product=INQUIRY_PRODUCT, model=model, revision=REVISION,
                        new_revision=NEW_REVISION, blocks=IMAGE_BLOCKS, max_segment=DRIVE_MAX_SEGMENT_BLOCKS,
                        extra=extra)


def make_backing(path):
    """A raw image with a GPT table made by sfdisk; ext4 (mke2fs at an offset) on MOUNTED."""
    with open(path, "wb") as f:
        f.truncate(BACKING_BYTES)
    table = "label: gpt\n" + "".join(f"{path}{n} : start={start}, size={count}, type={LINUX_FS}\n"
                                     for n, (start, count) in sorted(PARTITIONS.items()))
    subprocess.run(["sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", path], input=table, text=True,
                   check=True, stdout=subprocess.DEVNULL)
    for n in MOUNTED:
        start, count = PARTITIONS[n]
        subprocess.run(["mke2fs", "-F", "-q", "-t", "ext4", "-E", f"offset={start * SECTOR}", path,
                        f"{count * SECTOR // 1024}k"], check=True, stdout=subprocess.DEVNULL)


def guest_files(workdir, tool, watch, firmware_folder=None):
    """(binaries, files) the guest needs for this stage. firmware_folder: a Firmware folder
    to place beside the programs instead of the stage's own catalogue (then the drive of the
    case "recording" is the demo drive)."""
    backing = os.path.join(workdir, "usb-backing.img")
    make_backing(backing)
    files = {"test/usb/backing.img": backing}
    digests = {}
    if firmware_folder is None:
        image = os.urandom(IMAGE_BLOCKS * SECTOR)
        files["bin/Firmware/Orlet.ini"] = CATALOGUE.encode()
        files[f"bin/Firmware/ORLET2TP_{NEW_REVISION}.bin"] = image
        digests = {case: hashlib.sha256(image).hexdigest() for case in CASES}
        # The same image with one byte changed: the drive expects something else.
        digests["wrongimage"] = hashlib.sha256(image[:-1] + bytes([image[-1] ^ 1])).hexdigest()
    else:
        for name in os.listdir(firmware_folder):
            files[f"bin/Firmware/{name}"] = os.path.join(firmware_folder, name)
        files["test/usb/recording.ini"] = drive_file("update", RECORDING_MODEL, "").encode()
    for case in CASES:
        files[f"test/usb/{case}.ini"] = drive_file(case, image_sha256=digests.get(case)).encode()
    return [tool, watch], files


FUNCTIONS = r"""
# ---- the user-space USB drive (cobaltix-usb-drive on dummy_hcd) ----
mount -t configfs none /sys/kernel/config
mkdir -p /var/lib/cobaltix
usb_mounts() { grep "^/dev/$1" /proc/mounts | cut -d' ' -f1,2 | sort; }
usb_start() {  # CASE: the drive of /test/usb/CASE.ini, up once the kernel made its disk
  usb_case=$1
  cobaltix-usb-drive --simulation /test/usb/$usb_case.ini --backing /test/usb/backing.img \
      --log /out/usb-$usb_case.log > /out/usb-$usb_case.ready 2> /out/usb-$usb_case.drive &
  USB_PID=$!
  i=0
  while ! grep -q '^READY ' /out/usb-$usb_case.ready && kill -0 $USB_PID 2>/dev/null && [ $i -lt 900 ]; do
    sleep 0.1; i=$((i + 1))
  done
  USB_DISK=$(sed -n 's|^READY /dev/||p' /out/usb-$usb_case.ready)
  echo "disk=$USB_DISK" >> /out/usb-$usb_case.ready
}
usb_stop() {
  kill $USB_PID 2>/dev/null; wait $USB_PID; echo "exit=$?" >> /out/usb-$usb_case.drive
}
usb_update() {  # CASE: mount, update (watched), then what is left
  for p in @MOUNTED@; do mkdir -p /mnt/usb$p; mount -t ext4 /dev/$USB_DISK$p /mnt/usb$p; done
  # Data the unmount has to write to the drive.
  for p in @MOUNTED@; do echo "written before the update" > /mnt/usb$p/note.txt; done
  usb_mounts $USB_DISK > /out/usb-$1-mounts-before.txt
  wc -l < /out/usb-$1.log > /out/usb-$1-log-mark.txt
  cobaltix-usb-watch /out/usb-$1.log $USB_DISK > /out/usb-$1-watch.txt 2>&1 &
  usb_watch=$!
  cobaltix-cli --direct update --yes --json > /out/usb-$1-update.json 2> /out/usb-$1-update.err
  echo "exit=$?" >> /out/usb-$1-update.err
  kill $usb_watch 2>/dev/null; wait $usb_watch 2>/dev/null
  usb_mounts $USB_DISK > /out/usb-$1-mounts-after.txt
  cobaltix-usb-watch - $USB_DISK > /out/usb-$1-after.txt
  ls /sys/block > /out/usb-$1-blocks-after.txt
}
""".replace("@MOUNTED@", " ".join(str(n) for n in MOUNTED))

GUEST_SCRIPT = FUNCTIONS + r"""
if [ -d /test/usb ]; then
  usb_start update
  ls /sys/block/$USB_DISK | grep "^$USB_DISK" | sort > /out/usb-partitions.txt
  echo @MAX_SECTORS@ > /sys/block/$USB_DISK/device/max_sectors
  cat /sys/block/$USB_DISK/queue/max_hw_sectors_kb /sys/block/$USB_DISK/queue/max_segments > /out/usb-queue.txt
  cat /sys/block/$USB_DISK/device/model > /out/usb-sysfs-model.txt
  cobaltix-cli --direct scan --json > /out/usb-scan.json 2> /out/usb-scan.err
  cobaltix-cli --direct identify /dev/$USB_DISK --json > /out/usb-identify.json 2> /out/usb-identify.err
  cobaltix-cli --direct check --json > /out/usb-check.json 2> /out/usb-check.err
  usb_update update
  cobaltix-cli --direct identify /dev/$USB_DISK --json > /out/usb-identify-after.json 2>&1
  cp /var/lib/cobaltix/history.jsonl /out/usb-history.jsonl
  usb_stop
  for c in reject detach nosat incomplete wrongimage; do
    usb_start $c
    [ $c = nosat ] && cobaltix-cli --direct scan --json --verbose > /out/usb-nosat-scan.json 2>&1
    usb_update $c
    usb_stop
  done
  ls /sys/kernel/config/usb_gadget > /out/usb-gadgets-left.txt
fi
""".replace("@MAX_SECTORS@", str(MAX_SECTORS))


def recording_script(name, args):
    """Guest lines that record `cobaltix-cli ARGS` on the demo drive, its volumes mounted, as
    make-kernel-recordings.py records its other cases: /out/NAME.jsonl, .out, .err, .exit."""
    command = " ".join(["cobaltix-cli", "--direct", *args])
    return FUNCTIONS + f"""
usb_start recording
for p in {" ".join(str(n) for n in MOUNTED)}; do mkdir -p /mnt/usb$p; mount -t ext4 /dev/$USB_DISK$p /mnt/usb$p; done
COBALTIX_RECORD=/out/{name}.jsonl {command} > /out/{name}.out 2> /out/{name}.err; echo $? > /out/{name}.exit
usb_stop
"""


def _json(text):
    try:
        return json.loads(text)
    except ValueError:
        return {}


def _kv(text):
    """key=value lines (a key may hold a blank: "free sdc3=0")."""
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def _log(text):
    """The drive log as (line number, cdb bytes, length)."""
    rows = []
    for number, line in enumerate(text.splitlines(), 1):
        parts = line.split("\t")
        if len(parts) == 3:
            rows.append((number, [int(b, 16) for b in parts[1].split()], int(parts[2]), parts[0]))
    return rows


def _is_download(cdb):
    return (len(cdb) == 16 and cdb[0] == 0x85 and cdb[14] == 0x92) or (len(cdb) == 12 and cdb[0] == 0xA1 and
                                                                         cdb[9] == 0x92)


def _segment(cdb):
    """(offset, blocks) of a DOWNLOAD MICROCODE with offsets in a 16-byte block."""
    return cdb[10] | cdb[12] << 8, cdb[6] | cdb[8] << 8


def _exit(err_text):
    m = re.search(r"exit=(\d+)", err_text)
    return int(m.group(1)) if m else None


def _nothing_held(c, f, case, disk):
    after = _kv(f(f"usb-{case}-after.txt"))
    held = [k for k, v in after.items() if k.startswith("free") and v != "1"]
    c.check(f"usb {case}: nothing held or mounted afterwards",
            not held and not f(f"usb-{case}-mounts-after.txt").strip() and bool(after) or
            (case == "detach" and disk not in f(f"usb-{case}-blocks-after.txt").split()),
            f(f"usb-{case}-after.txt") + f(f"usb-{case}-mounts-after.txt"))


def verify(result, c):
    """Checks the stage's files; c.check(name, ok, detail) as kernel_stage's Checks."""
    f = result.text
    ready = _kv(f("usb-update.ready"))
    disk = ready.get("disk", "")
    c.check("usb drive: READY with the kernel's disk name", f("usb-update.ready").startswith(f"READY /dev/{disk}\n")
            and bool(disk), f("usb-update.ready") + f("usb-update.drive") + result.console[-2000:])
    partitions = f("usb-partitions.txt").split()
    c.check("usb drive: the kernel read the GPT from the drive (partitions 1, 3, 40)",
            partitions == sorted(f"{disk}{n}" for n in PARTITIONS), partitions)
    c.check("usb drive: the kernel's model is INQUIRY's, shorter than IDENTIFY's",
            f("usb-sysfs-model.txt").strip() == INQUIRY_PRODUCT, f("usb-sysfs-model.txt"))

    scan = _json(f("usb-scan.json"))
    found = [d for d in scan.get("devices", []) if d.get("devicePath") == f"/dev/{disk}"]
    c.check("usb drive: scan --json finds it by vendor 3A7C through sysfs",
            len(found) == 1 and found[0].get("vid") == VENDOR_ID and found[0].get("model") == MODEL,
            f("usb-scan.json") + f("usb-scan.err"))
    ident = _json(f("usb-identify.json"))
    c.check("usb drive: identify reads IDENTIFY's long model and the revision through usb-storage",
            ident.get("status") == 0 and ident.get("transport") == "usb" and ident.get("model") == MODEL and
            ident.get("revision") == REVISION, f("usb-identify.json") + f("usb-identify.err"))
    check = _json(f("usb-check.json"))
    c.check("usb drive: check finds the image for it", check.get("outcome") == "available" or
            check.get("newRevision") == NEW_REVISION, f("usb-check.json") + f("usb-check.err"))

    # The whole update.
    update = _json(f("usb-update-update.json"))
    c.check("usb update: outcome updated, exit 0, the new revision read after STANDBY",
            update.get("outcome") == "updated" and _exit(f("usb-update-update.err")) == 0 and
            update.get("newRevision") == NEW_REVISION and update.get("status") == 0,
            f("usb-update-update.json") + f("usb-update-update.err"))
    c.check("usb update: the history recorded it", '"outcome":"updated"' in f("usb-history.jsonl").replace(" ", ""),
            f("usb-history.jsonl") + f("usb-update-update.err"))
    c.check("usb update: identify afterwards reads the new revision",
            _json(f("usb-identify-after.json")).get("revision") == NEW_REVISION, f("usb-identify-after.json"))
    mounted_before = f("usb-update-mounts-before.txt")
    c.check("usb update: partitions 3 and 40 were mounted before it",
            all(f"/dev/{disk}{n} " in mounted_before for n in MOUNTED), mounted_before)
    watch = _kv(f("usb-update-watch.txt"))
    c.check("usb update: at the first DOWNLOAD MICROCODE no partition mounted and every one held",
            bool(watch.get("line")) and all(watch.get(f"mounted {disk}{n}") == "0" and
                                            watch.get(f"free {disk}{n}") == "0" for n in PARTITIONS),
            f("usb-update-watch.txt"))
    log = _log(f("usb-update.log"))
    mark = int(f("usb-update-log-mark.txt").strip() or 0)
    downloads = [row for row in log if row[0] > mark and _is_download(row[1])]
    first = downloads[0][0] if downloads else 0
    writes = [row for row in log if mark < row[0] < first and row[1][0] in (0x2A, 0x8A)]
    c.check("usb update: the unmount's writes reached the drive before the first DOWNLOAD MICROCODE",
            bool(downloads) and bool(writes), f"first download at line {first}, {len(writes)} writes before it")
    c.check("usb update: the log names the kernel's disk",
            bool(log) and all(row[3] == f"/dev/{disk}" for row in log), log[:3])
    queue = f("usb-queue.txt").split()
    limit = min(int(queue[0]) * 1024, (int(queue[1]) - 1) * PAGE) if len(queue) == 2 else 0
    size = min(DESIGN_SEGMENT_BLOCKS, DRIVE_MAX_SEGMENT_BLOCKS, limit // SECTOR)
    expected = [(off, min(size, IMAGE_BLOCKS - off)) for off in range(0, IMAGE_BLOCKS, size)] if size else []
    got = [_segment(row[1]) for row in downloads]
    c.check(f"usb update: segments of {size} blocks, as usb-storage's {queue[:1]} KiB limit allows",
            size == MAX_SECTORS and got == expected and all(row[2] == _segment(row[1])[1] * SECTOR for row in downloads),
            f"queue {queue}, got {got}, expected {expected}")
    _nothing_held(c, f, "update", disk)

    # Faults.
    for case, outcome, code, words in (("reject", "failed", 17, "segment 2"),
                                       ("detach", "failed", 17, "SG_IO failed"),
                                       ("incomplete", "failed", 17, "Count 01h"),
                                       ("wrongimage", "failed", 17, "segment 4 of 4")):
        answer = _json(f(f"usb-{case}-update.json"))
        c.check(f"usb {case}: outcome {outcome}, exit {code}, status 6009, the detail says why",
                answer.get("outcome") == outcome and _exit(f(f"usb-{case}-update.err")) == code and
                answer.get("status") == 6009 and words in (answer.get("detail") or ""),
                f(f"usb-{case}-update.json") + f(f"usb-{case}-update.err"))
        watch = _kv(f(f"usb-{case}-watch.txt"))
        c.check(f"usb {case}: held at the first DOWNLOAD MICROCODE",
                all(watch.get(f"free {_kv(f(f'usb-{case}.ready')).get('disk', '?')}{n}") == "0" for n in PARTITIONS),
                f(f"usb-{case}-watch.txt"))
        _nothing_held(c, f, case, _kv(f(f"usb-{case}.ready")).get("disk", "?"))
    c.check("usb detach: the drive unplugged itself after segment 1",
            "unbound" in f("usb-detach.drive") and
            len([r for r in _log(f("usb-detach.log")) if _is_download(r[1])]) == 1, f("usb-detach.drive"))
    answer = _json(f("usb-nosat-update.json"))
    c.check("usb nosat: update finds no drive to update (exit 14)",
            answer.get("outcome") == "noDevice" and _exit(f("usb-nosat-update.err")) == 14,
            f("usb-nosat-update.json") + f("usb-nosat-update.err"))
    scan = _json(f("usb-nosat-scan.json"))
    seen = [d for d in scan.get("disks", []) if d.get("vid") == VENDOR_ID]
    c.check("usb nosat: scan --verbose explains the refusal",
            len(seen) == 1 and seen[0].get("offered") is False and seen[0].get("status") == 4 and
            seen[0].get("detail") == "the USB bridge does not pass ATA commands through", f("usb-nosat-scan.json"))

    for case in CASES:
        c.check(f"usb {case}: the drive ended cleanly on SIGTERM", f(f"usb-{case}.drive").rstrip().endswith("exit=0"),
                f(f"usb-{case}.drive"))
    c.check("usb drive: no gadget left in configfs", f("usb-gadgets-left.txt").strip() == "",
            f("usb-gadgets-left.txt"))
