#!/usr/bin/env python3
"""The command line beside its peers and the physical floor, on one USB drive of the supported
vendor under a real kernel: one boot of the kernel stage's QEMU guest (TCG), the user-space
drive cobaltix-usb-drive on dummy_hcd, usb-storage in between. Run on demand, not in CI.

  bench/usb_drive_bench.py [BUILD_DIR] [RUNS]     (default build, 3)

Measured in the guest, each RUNS times, the median reported:
  identify      cobaltix-cli --direct identify  vs  sg_sat_identify  vs  hdparm -I
  1 and 8 MiB   cobaltix-cli --direct update --yes (the whole run: scan, lock, segments,
                IDENTIFY, STANDBY, release)  vs  hdparm --fwdownload-mode3 of the same image
                vs  the same bytes written raw in 64 KiB direct writes (busybox dd oflag=direct)
The guest runs as root with no service, so the command line runs the drive steps itself
(--direct). The drive is started afresh before each update (the model takes the new revision
after a download); that start is not timed. Every timed run must end with status 0: one that
does not (or a run missing from the guest's times) fails the script, naming the command, and
no figure is printed. Needs the kernel stage's packages, sg3-utils and hdparm.
"""
import os
import re
import shlex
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
# Start-up times scatter under TCG: identify is cheap, so it runs more often.
MIN_IDENTIFY_RUNS = 15
# What each timed label runs in the guest ({size}: a key of SIZES); $USB_DISK is the drive's
# kernel name. The guest runs as root without the service, so the command line goes --direct.
IDENTIFY_COMMANDS = {
    "identify": "cobaltix-cli --direct identify /dev/$USB_DISK",
    "sg_sat_identify": "sg_sat_identify /dev/$USB_DISK",
    "hdparm -I": "hdparm -I /dev/$USB_DISK",
}
RAW_COMMAND = ("raw {size}", "dd if=/bin/Firmware/BENCH{size}_0105.bin of=/dev/$USB_DISK bs=64k "
               f"seek={RAW_OFFSET_BLOCKS_64K} oflag=direct")
UPDATE_COMMAND = ("update {size}", "cobaltix-cli --direct update --yes --json")
HDPARM_COMMAND = ("hdparm {size}", "hdparm --fwdownload-mode3 /bin/Firmware/BENCH{size}_0105.bin "
                  "--yes-i-know-what-i-am-doing --please-destroy-my-drive /dev/$USB_DISK")
TIME_LINE = re.compile(r"(.+) ms=([\d.]+) exit=(\d+)$")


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


def sized(command, size):
    label, text = command
    return label.format(size=size), text.format(size=size)


def timed_commands():
    """{label: the command the guest times under it}."""
    commands = dict(IDENTIFY_COMMANDS)
    for size in SIZES:
        commands.update(sized(c, size) for c in (RAW_COMMAND, UPDATE_COMMAND, HDPARM_COMMAND))
    return commands


def expected_runs(runs):
    """{label: how many timed runs of it the guest makes}."""
    identify_runs = max(runs, MIN_IDENTIFY_RUNS)
    return {label: identify_runs if label in IDENTIFY_COMMANDS else runs for label in timed_commands()}


def timed(label, command):
    return f"t {shlex.quote(label)} {command}\n"


def script(runs):
    commands = timed_commands()
    s = usb_drive_stage.FUNCTIONS + "\n"
    s += f"RUNS={runs}\nIDENTIFY_RUNS={expected_runs(runs)['identify']}\n"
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
"""
    s += "".join("  " + timed(label, command) for label, command in IDENTIFY_COMMANDS.items())
    s += "  i=$((i + 1))\ndone\n"
    for size in SIZES:
        s += "i=0; while [ $i -lt $RUNS ]; do\n"
        s += "  " + timed(*sized(RAW_COMMAND, size))
        s += "  i=$((i + 1))\ndone\n"
    s += "bench_stop\n"
    for size in SIZES:
        s += "i=0; while [ $i -lt $RUNS ]; do\n"
        for command in (UPDATE_COMMAND, HDPARM_COMMAND):
            s += f"  bench_start {size}\n  " + timed(*sized(command, size)) + "  bench_stop\n"
        s += "  i=$((i + 1))\ndone\n"
    s += f"""bench_start 8M
{commands["update 8M"]} > /out/update-8M.json 2>&1
bench_stop
bench_start 8M
{commands["hdparm 8M"]} > /out/hdparm-8M.txt 2>&1
bench_stop
"""
    return s


def read_times(text):
    """{label: [(ms, exit status), ...]} from the guest's times.txt, in the order run."""
    times = {}
    for line in text.splitlines():
        m = TIME_LINE.match(line)
        if m:
            times.setdefault(m.group(1), []).append((float(m.group(2)), int(m.group(3))))
    return times


def failed_runs(times, runs):
    """One line for every label whose timed runs did not all end with status 0, or that
    has fewer runs than the guest was to make; empty when every run counts."""
    commands = timed_commands()
    failures = []
    for label, expected in expected_runs(runs).items():
        got = times.get(label, [])
        bad = [code for _, code in got if code != 0]
        if bad:
            statuses = ", ".join(str(code) for code in sorted(set(bad)))
            failures.append(f"{label}: `{commands[label]}` exited with status {statuses} "
                            f"({len(bad)} of {len(got)} runs)")
        if len(got) != expected:
            failures.append(f"{label}: `{commands[label]}` ran {len(got)} times, not {expected}")
    return failures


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
    times = read_times(result.text("times.txt"))
    if not times:
        print(result.console[-4000:])
        return 1
    failures = failed_runs(times, runs)
    if failures:
        # A failed run measures the failure, not the drive path: no figure is worth printing.
        for failure in failures:
            print(f"usb_drive_bench: {failure}", file=sys.stderr)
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
