#!/usr/bin/env python3
"""Boots the installed Debian kernel under QEMU with disks of our choosing and runs commands in it.

The guest is a throw-away initramfs: busybox, the programs asked for with their shared
libraries and loader (from ldd), extra libraries that are dlopen'd (DLOPENED), the
storage modules in the order modprobe gives them, and a shell script. No udev daemon runs:
only the kernel's own sysfs and devtmpfs. Whatever the script leaves in /out comes back to
the host (a tar written onto a raw virtio disk); the serial console is kept as well.

As a tool (one extra command, one file out):

  tests/kernel/qemu_guest.py --bin build/bin/cobaltix-cli \\
      --disk ahci:disk.img:model=MY DISK,ver=1.0,serial=S1 --disk usb:usb.img \\
      --command 'cobaltix-cli identify /dev/sda > /out/identify.txt' --out /tmp/guest

As a module: Guest(...).run() -> GuestResult(console, files, exit_code).
"""

import argparse
import glob
import gzip
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time

# What every guest loads: the two disk controllers, the SCSI disk and generic drivers, USB
# storage, ext4 for volumes to lock, and virtio for the disk that carries results out.
DEFAULT_MODULES = ["ahci", "sd_mod", "sg", "xhci_pci", "usb_storage", "uas", "ext4", "virtio_blk", "virtio_pci"]
MODULE_OPTIONS = {"usb-storage": "delay_use=0"}
MARKER = "COBALTIX-GUEST"
OUT_DISK_BYTES = 64 << 20


class Unavailable(Exception):
    """QEMU, the kernel image or its modules are missing: the stage cannot run here."""


def find_kernel():
    """The newest /boot/vmlinuz-VERSION that can be read and whose modules are installed."""
    candidates = []
    for image in glob.glob("/boot/vmlinuz-*"):
        version = os.path.basename(image)[len("vmlinuz-"):]
        if os.path.isdir(os.path.join("/lib/modules", version)):
            candidates.append((version, image))
    if not candidates:
        raise Unavailable("no /boot/vmlinuz-* with modules in /lib/modules (package linux-image-amd64)")

    def key(item):
        return [int(p) if p.isdigit() else p for p in re.split(r"[.-]", item[0])]

    version, image = sorted(candidates, key=key)[-1]
    if not os.access(image, os.R_OK):
        raise Unavailable(f"{image} is not readable by this user")
    return version, image


# What the drive commands open at run time: the drive list, SHA-256 (image digests and
# recordings) and the volume lock's filesystem probe.
DLOPENED = ("libudev.so.1", "libcrypto.so.3", "libblkid.so.1")


def find_qemu():
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        raise Unavailable("qemu-system-x86_64 is not installed (package qemu-system-x86)")
    return qemu


def find_busybox():
    for path in ("/bin/busybox", "/usr/bin/busybox"):
        if os.path.exists(path):
            # The guest has no loader of its own for busybox: it must be the static one.
            out = subprocess.run(["ldd", path], capture_output=True, text=True)
            if out.returncode != 0 or "not a dynamic" in out.stdout + out.stderr:
                return path
    raise Unavailable("no static busybox (package busybox-static)")


def module_order(version, names):
    """insmod lines in dependency order, each module once: (path, options)."""
    out = subprocess.run(["modprobe", "-S", version, "--show-depends", "-a"] + names,
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise Unavailable(f"modprobe --show-depends failed: {out.stderr.strip()}")
    seen, order = set(), []
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) < 2 or parts[0] != "insmod" or parts[1] in seen:
            continue
        seen.add(parts[1])
        name = os.path.basename(parts[1]).split(".ko")[0]
        options = " ".join(parts[2:]) or MODULE_OPTIONS.get(name, "")
        order.append((parts[1], options))
    return order


def module_data(path):
    """(bytes, path) of a module as insmod takes it: compressed ones unpacked."""
    data = open(path, "rb").read()
    if path.endswith(".xz"):
        import lzma
        return lzma.decompress(data), path[:-3]
    if path.endswith(".zst"):
        return subprocess.run(["zstd", "-dc", path], capture_output=True, check=True).stdout, path[:-4]
    return data, path


def shared_libraries(path):
    """Absolute paths of the libraries and loader a dynamic program needs (ldd)."""
    out = subprocess.run(["ldd", path], capture_output=True, text=True)
    libs = []
    for line in out.stdout.splitlines():
        m = re.search(r"(/\S+)\s+\(0x", line)
        if m:
            libs.append(m.group(1))
    return libs


def find_library(name):
    for d in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"):
        p = os.path.join(d, name)
        if os.path.exists(p):
            return p
    raise Unavailable(f"library {name} not found")


class Cpio:
    """A newc cpio archive, the format the kernel unpacks as its initramfs."""

    def __init__(self):
        self.buffer = io.BytesIO()
        self.inode = 1
        self.dirs = set()

    def _entry(self, name, mode, data=b""):
        name_bytes = name.encode() + b"\0"
        header = "070701" + "".join(f"{v:08X}" for v in (
            self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0))
        self.inode += 1
        self.buffer.write(header.encode() + name_bytes)
        self.buffer.write(b"\0" * ((4 - (110 + len(name_bytes)) % 4) % 4))
        self.buffer.write(data)
        self.buffer.write(b"\0" * ((4 - len(data) % 4) % 4))

    def directory(self, path):
        path = path.strip("/")
        parts = path.split("/") if path else []
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in self.dirs:
                self.dirs.add(d)
                self._entry(d, stat.S_IFDIR | 0o755)

    def file(self, path, data, mode=0o755):
        path = path.strip("/")
        self.directory(os.path.dirname(path))
        self._entry(path, stat.S_IFREG | mode, data)

    def symlink(self, path, target):
        path = path.strip("/")
        self.directory(os.path.dirname(path))
        self._entry(path, stat.S_IFLNK | 0o777, target.encode())

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return self.buffer.getvalue()


INIT = r"""#!/bin/sh
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mkdir -p /proc /sys /dev /tmp /out /mnt
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo "@MARKER@ modules"
while read -r module options; do
  insmod "$module" $options || echo "@MARKER@ insmod failed: $module"
done < /etc/guest-modules
# Disks appear asynchronously (USB storage scans after the host controller): wait for all.
want=$(cat /etc/guest-disks)
i=0
while [ "$(ls -d /sys/block/sd* 2>/dev/null | wc -l)" -lt "$want" ] && [ $i -lt 600 ]; do
  sleep 0.1; i=$((i + 1))
done
# Partition nodes come with their disk; give the last one's scan a moment.
sleep 0.5
echo "@MARKER@ disks: $(cd /sys/block && echo sd*)"
echo "@MARKER@ begin"
sh /test/run.sh
echo "@MARKER@ end $?"
sync
if [ -b /dev/vda ]; then
  tar -cf /dev/vda -C /out . && echo "@MARKER@ results written"
fi
sync
poweroff -f
""".replace("@MARKER@", MARKER)


class GuestResult:
    def __init__(self, console, files, exit_code, seconds):
        self.console = console
        self.files = files  # name inside /out -> bytes
        self.exit_code = exit_code  # of the guest script, None when it never ended
        self.seconds = seconds

    def text(self, name):
        return self.files.get(name, b"").decode(errors="replace")


class Guest:
    def __init__(self, binaries=(), libraries=DLOPENED, files=None, script="", disks=(),
                 modules=DEFAULT_MODULES, memory_mb=512):
        self.binaries = list(binaries)  # host paths, placed in /bin
        self.libraries = list(libraries)  # dlopen'd ones, by name
        self.files = dict(files or {})  # guest path -> host path or bytes
        self.script = script
        self.disks = list(disks)  # ("ahci", image, {model, ver, serial}) or ("usb", image, {})
        self.modules = list(modules)
        self.memory_mb = memory_mb

    def _initramfs(self, version, busybox):
        cpio = Cpio()
        for d in ("bin", "sbin", "usr/bin", "usr/sbin", "etc", "proc", "sys", "dev", "tmp", "out", "mnt", "test"):
            cpio.directory(d)
        with open(busybox, "rb") as f:
            cpio.file("bin/busybox", f.read())
        applets = subprocess.run([busybox, "--list"], capture_output=True, text=True).stdout.split()
        for applet in applets:
            if applet != "busybox":
                cpio.symlink(f"bin/{applet}", "busybox")
        cpio.file("init", INIT.encode())
        libs = set()
        for binary in self.binaries:
            with open(binary, "rb") as f:
                cpio.file("bin/" + os.path.basename(binary), f.read())
            libs.update(shared_libraries(binary))
        for name in self.libraries:
            path = find_library(name)
            libs.add(path)
            libs.update(shared_libraries(path))
        for lib in sorted(libs):
            with open(lib, "rb") as f:
                cpio.file(lib, f.read())
        order = module_order(version, self.modules)
        lines = []
        for path, options in order:
            data, path = module_data(path)
            cpio.file(path, data, 0o644)
            lines.append(f"{path} {options}".strip())
        cpio.file("etc/guest-modules", ("\n".join(lines) + "\n").encode(), 0o644)
        cpio.file("etc/guest-disks", f"{sum(1 for d in self.disks if d[0] in ('ahci', 'usb'))}\n".encode(), 0o644)
        cpio.file("test/run.sh", self.script.encode())
        for guest_path, source in self.files.items():
            data = source if isinstance(source, bytes) else open(source, "rb").read()
            cpio.file(guest_path, data)
        return cpio.finish()

    def _qemu_arguments(self, qemu, kernel, initrd, console, out_disk):
        args = [qemu, "-machine", "pc", "-accel", "tcg", "-m", str(self.memory_mb),
                "-nodefaults", "-no-reboot", "-display", "none", "-monitor", "none",
                "-serial", f"file:{console}", "-kernel", kernel, "-initrd", initrd,
                "-append", "console=ttyS0 panic=-1 loglevel=4"]
        ahci_port = 0
        usb = False
        for index, (kind, image, options) in enumerate(self.disks):
            drive = f"d{index}"
            args += ["-drive", f"if=none,id={drive},file={image},format=raw"]
            if kind == "ahci":
                if ahci_port == 0:
                    args += ["-device", "ahci,id=ahci"]
                props = "".join(f",{k}={v}" for k, v in options.items())
                args += ["-device", f"ide-hd,drive={drive},bus=ahci.{ahci_port}{props}"]
                ahci_port += 1
            elif kind == "usb":
                if not usb:
                    args += ["-device", "qemu-xhci,id=xhci"]
                    usb = True
                args += ["-device", f"usb-storage,drive={drive},removable=off"]
            else:
                raise ValueError(f"unknown disk kind {kind}")
        args += ["-drive", f"if=none,id=out,file={out_disk},format=raw", "-device", "virtio-blk-pci,drive=out"]
        return args

    def run(self, timeout=600, workdir=None, keep=False):
        qemu = find_qemu()
        version, kernel = find_kernel()
        busybox = find_busybox()
        own = workdir is None
        workdir = workdir or tempfile.mkdtemp(prefix="cobaltix-guest-")
        try:
            initrd = os.path.join(workdir, "initramfs.cpio")
            with open(initrd, "wb") as f:
                f.write(self._initramfs(version, busybox))
            console = os.path.join(workdir, "console.log")
            out_disk = os.path.join(workdir, "out.img")
            with open(out_disk, "wb") as f:
                f.truncate(OUT_DISK_BYTES)
            args = self._qemu_arguments(qemu, kernel, initrd, console, out_disk)
            started = time.monotonic()
            try:
                proc = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
                qemu_error = proc.stderr
            except subprocess.TimeoutExpired:
                qemu_error = f"QEMU did not finish within {timeout} s"
            seconds = time.monotonic() - started
            text = open(console, errors="replace").read() if os.path.exists(console) else ""
            if qemu_error.strip():
                text += f"\n[host] {qemu_error.strip()}\n"
            files = {}
            try:
                with tarfile.open(out_disk, "r:") as tar:
                    for member in tar.getmembers():
                        if member.isfile():
                            files[os.path.normpath(member.name)] = tar.extractfile(member).read()
            except tarfile.TarError:
                pass
            m = re.search(MARKER + r" end (\d+)", text)
            return GuestResult(text, files, int(m.group(1)) if m else None, seconds)
        finally:
            if own and not keep:
                shutil.rmtree(workdir, ignore_errors=True)


def parse_disk(arg):
    kind, _, rest = arg.partition(":")
    image, _, props = rest.partition(":")
    options = dict(p.split("=", 1) for p in props.split(",") if p)
    return (kind, os.path.abspath(image), options)


def main():
    parser = argparse.ArgumentParser(description="Run commands in a throw-away guest kernel under QEMU.")
    parser.add_argument("--bin", action="append", default=[], help="program for /bin (with its libraries)")
    parser.add_argument("--lib", action="append", default=list(DLOPENED), help="dlopen'd library by name")
    parser.add_argument("--file", action="append", default=[], help="HOST:GUEST extra file")
    parser.add_argument("--disk", action="append", default=[], help="ahci:IMAGE[:model=..,ver=..,serial=..] or usb:IMAGE")
    parser.add_argument("--script", help="guest shell script (run by busybox sh)")
    parser.add_argument("--command", action="append", default=[], help="one more guest shell command")
    parser.add_argument("--out", help="folder that receives the guest's /out files and console.log")
    parser.add_argument("--timeout", type=int, default=600)
    args = parser.parse_args()
    script = open(args.script).read() if args.script else ""
    script += "".join(c + "\n" for c in args.command)
    files = dict((g, h) for h, g in (f.split(":", 1) for f in args.file))
    guest = Guest(args.bin, args.lib, files, script, [parse_disk(d) for d in args.disk])
    try:
        result = guest.run(args.timeout)
    except Unavailable as e:
        print(f"qemu_guest: cannot run: {e}", file=sys.stderr)
        return 77
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "console.log"), "w") as f:
            f.write(result.console)
        for name, data in result.files.items():
            path = os.path.join(args.out, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    sys.stdout.write(result.console)
    print(f"[host] guest script exit {result.exit_code}, {result.seconds:.1f} s", file=sys.stderr)
    return 0 if result.exit_code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
