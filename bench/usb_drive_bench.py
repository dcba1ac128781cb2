#!/usr/bin/env python3
"""The command line beside its peers and the physical floor, on one USB drive of the supported
vendor under a real kernel: one boot of the kernel stage's QEMU guest (TCG), the user-space
drive cobaltix-usb-drive on dummy_hcd, usb-storage in between. Run on demand, not in CI.

  bench/usb_drive_bench.py [BUILD_DIR] [RUNS]     (default build, 3)

Measured in the guest, each RUNS times, the median reported:
  identify      cobaltix-cli identify  vs  sg_sat_identify  vs  hdparm -I
  1 and 8 MiB   cobaltix-cli update --yes (the whole run: scan, lock, segments, IDENTIFY,
                STANDBY, release)  vs  hdparm --fwdownload-mode3 of the same image  vs  the
                same bytes written raw in 64 KiB direct writes (busybox dd oflag=direct)
The drive is started afresh before each update (the model takes the new revision after a
download); that start is not timed. Needs the kernel stage's packages, sg3-utils and hdparm.
"""
import os
import re
import shutil
import statistics
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "kernel"))
import qemu_guest  # noqa: E402
import usb_drive_stage  # noqa: E402

MiB = 1 << 20
SIZES = {"1M": 1 * MiB, "8M": 8 * MiB}
# The raw write goes past the partitions, so the drive stays as the stage made it.
RAW_OFFSET_BLOCKS_64K = 256
GOALS = (("identify", "sg_sat_identify", 1.5), ("update 8M", "raw 8M", 2.0))


def catalogue():
    lines = ["[Firmware]"]
    for i, size in enumerate(SIZES):
        lines += [f"000{i}model=VALDREN BENCH-{size}", f"000{i}rev=0105", f"000{i}rev0000=0102",
                  f"000{i}=BENCH{size}_0105.bin"]
    return "\n".join(lines) + "\n"


def drive(size, blocks):
    return usb_drive_stage.DRIVE.format(vid=usb_drive_stage.VENDOR_ID, pid=usb_drive_stage.PRODUCT_ID,
                                        product="Bench Drive", model=f"VALDREN BENCH-{size}", revision="0102",
                                        new_revision="0105", blocks=blocks, max_segment=128, extra="")


def script(runs):
    s = usb_drive_stage.FUNCTIONS + "\n"
    # Start-up times scatter under TCG: identify is cheap, so it runs more often.
    s += f"RUNS={runs}\nIDENTIFY_RUNS={max(runs, 15)}\n"
    s += r"""
t() { cobaltix-guest-time "$@" >> /out/times.txt; }
bench_start() {  # SIZE: a fresh drive of that model
  cobaltix-usb-drive --simulation /test/bench/$1.ini --backing /test/usb/backing.img > /out/bench.ready 2>> /out/bench.drive &
  USB_PID=$!
  w=0
  while ! grep -q '^READY ' /out/bench.ready && [ $w -lt 900 ]; do sleep 0.1; w=$((w + 1)); done
  USB_DISK=$(sed -n 's|^READY /dev/||p' /out/bench.ready)
}
bench_stop() { kill $USB_PID; wait $USB_PID; }
bench_start 1M
cobaltix-cli --direct identify /dev/$USB_DISK > /out/identify.txt 2>&1
sg_sat_identify /dev/$USB_DISK > /out/sg_sat_identify.txt 2>&1
hdparm -I /dev/$USB_DISK > /out/hdparm-I.txt 2>&1
cat /sys/block/$USB_DISK/queue/max_hw_sectors_kb > /out/queue.txt
i=0; while [ $i -lt $IDENTIFY_RUNS ]; do
  t identify cobaltix-cli identify /dev/$USB_DISK
  t sg_sat_identify sg_sat_identify /dev/$USB_DISK
  t "hdparm -I" hdparm -I /dev/$USB_DISK
  i=$((i + 1))
done
for size in 1M 8M; do
  i=0; while [ $i -lt $RUNS ]; do
    t "raw $size" dd if=/bin/Firmware/BENCH${size}_0105.bin of=/dev/$USB_DISK bs=64k seek=@RAW@ oflag=direct
    i=$((i + 1))
  done
done
bench_stop
for size in 1M 8M; do
  i=0; while [ $i -lt $RUNS ]; do
    bench_start $size
    t "update $size" cobaltix-cli update --yes --json
    bench_stop
    bench_start $size
    t "hdparm $size" hdparm --fwdownload-mode3 /bin/Firmware/BENCH${size}_0105.bin --yes-i-know-what-i-am-doing --please-destroy-my-drive /dev/$USB_DISK
    bench_stop
    i=$((i + 1))
  done
done
bench_start 8M
cobaltix-cli --direct update --yes --json > /out/update-8M.json 2>&1
bench_stop
bench_start 8M
hdparm --fwdownload-mode3 /bin/Firmware/BENCH8M_0105.bin --yes-i-know-what-i-am-doing --please-destroy-my-drive /dev/$USB_DISK > /out/hdparm-8M.txt 2>&1
bench_stop
""".replace("@RAW@", str(RAW_OFFSET_BLOCKS_64K))
    return s


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    bin_dir = os.path.join(build, "bin")
    programs = [os.path.join(bin_dir, p) for p in ("cobaltix-cli", "cobaltix-guest-time")]
    missing = [p for p in programs + [os.path.join(bin_dir, "cobaltix-usb-drive")] if not os.access(p, os.X_OK)]
    peers = [shutil.which(p) for p in ("sg_sat_identify", "hdparm")]
    if None in peers:
        missing.append("sg_sat_identify (package sg3-utils) and hdparm (package hdparm)")
    if missing:
        print("usb_drive_bench: missing " + ", ".join(missing), file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="cobaltix-bench-") as workdir:
        binaries, files = usb_drive_stage.guest_files(workdir, os.path.join(bin_dir, "cobaltix-usb-drive"),
                                                      os.path.join(bin_dir, "cobaltix-usb-watch"))
        files = {k: v for k, v in files.items() if not k.startswith("bin/Firmware/")}
        files["bin/Firmware/Orlet.ini"] = catalogue().encode()
        for size, length in SIZES.items():
            files[f"bin/Firmware/BENCH{size}_0105.bin"] = os.urandom(length)
            files[f"test/bench/{size}.ini"] = drive(size, length // 512).encode()
        guest = qemu_guest.Guest(binaries=binaries + programs + peers, files=files, script=script(runs),
                                 modules=qemu_guest.DEFAULT_MODULES + usb_drive_stage.MODULES)
        try:
            result = guest.run(timeout=1800)
        except qemu_guest.Unavailable as e:
            print(f"usb_drive_bench: cannot run: {e}", file=sys.stderr)
            return 77
    times = {}
    for line in result.text("times.txt").splitlines():
        m = re.match(r"(.+) ms=([\d.]+) exit=(\d+)$", line)
        if m:
            times.setdefault(m.group(1), []).append((float(m.group(2)), int(m.group(3))))
    if not times:
        print(result.console[-4000:])
        return 1
    median = {label: statistics.median(ms for ms, _ in runs_) for label, runs_ in times.items()}
    print(f"guest {result.seconds:.0f} s, {runs} runs each, usb-storage max_hw_sectors_kb "
          f"{result.text('queue.txt').strip()}; medians:")
    for label, runs_ in times.items():
        exits = sorted({code for _, code in runs_})
        shown = ", ".join(f"{ms:.0f}" for ms, _ in runs_[:8]) + (", ..." if len(runs_) > 8 else "")
        print(f"  {label:16} {median[label]:9.1f} ms   ({len(runs_)} runs: {shown}; exit {exits})")
    print("ratios:")
    for a, b in (("identify", "sg_sat_identify"), ("identify", "hdparm -I"), ("update 1M", "raw 1M"),
                 ("update 8M", "raw 8M"), ("hdparm 1M", "raw 1M"), ("hdparm 8M", "raw 8M"),
                 ("update 8M", "hdparm 8M")):
        if a in median and b in median and median[b] > 0:
            goal = next((g for x, y, g in GOALS if (x, y) == (a, b)), None)
            verdict = "" if goal is None else f"   goal {goal}x: {'met' if median[a] / median[b] <= goal else 'NOT met'}"
            print(f"  {a} / {b}: {median[a] / median[b]:.2f}x{verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
