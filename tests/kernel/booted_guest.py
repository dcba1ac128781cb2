#!/usr/bin/env python3
"""Boots this machine's own Debian under QEMU (TCG) with systemd as PID 1.

The guest's root is the build machine's root, shared read-only over virtio-9p under a tmpfs
overlay: every package the machine has is there, nothing is downloaded, and whatever the
guest changes (an installed package, users, units) vanishes with it. A small initramfs
(busybox and the 9p and overlay modules) mounts that, unpacks the test's additions (a tar
of files: users, units, settings) over it and switch_root's to /lib/systemd/systemd.

A second 9p share, read-write, is the test's folder: the guest finds its inputs there and
leaves its results there (mounted at STAGE_MOUNT in the guest).

The guest boots into a target of the test's own (systemd.unit=), which pulls in what the
test needs and nothing the build machine happens to have enabled (a database server, apt
timers). The test's own service in that target runs the checks and powers the guest off.
"""

import io
import os
import shutil
import subprocess
import tarfile
import time

import qemu_guest

STAGE_MOUNT = "/cobaltix-stage"
BOOT_MODULES = ["virtio_pci", "9pnet_virtio", "9p", "overlay"]
MARKER = "COBALTIX-BOOT"

INIT = r"""#!/bin/sh
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r module options; do
  insmod "$module" $options || echo "@MARKER@ insmod failed: $module"
done < /etc/guest-modules
fail() { echo "@MARKER@ failed: $*"; poweroff -f; }
mkdir -p /lower /rw /newroot
# msize: 9p's default of 8 KiB makes every larger read several round trips under TCG.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=524288,cache=loose hostroot /lower || fail "9p root"
mount -t tmpfs -o mode=0755 rw /rw || fail tmpfs
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /newroot || fail overlay
mkdir -p /newroot@STAGE@
mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 stage /newroot@STAGE@ || fail "9p stage"
tar -xf /newroot@STAGE@/root.tar -C /newroot || fail "additions"
# The build machine may itself be a container: its marker files would make systemd treat the
# guest as one (no udev, the kernel command line ignored).
rm -f /newroot/.dockerenv /newroot/run/.containerenv
echo "@MARKER@ switching to systemd"
umount /proc /sys
umount /dev
exec switch_root /newroot /lib/systemd/systemd
""".replace("@MARKER@", MARKER).replace("@STAGE@", STAGE_MOUNT)


class Additions:
    """Files laid over the guest's root before systemd starts: a tar built in memory."""

    def __init__(self):
        self.buffer = io.BytesIO()
        self.tar = tarfile.open(fileobj=self.buffer, mode="w")
        self.dirs = set()

    def _directories(self, path):
        parts = path.strip("/").split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in self.dirs:
                self.dirs.add(d)
                info = tarfile.TarInfo(d)
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                # A folder the host has keeps its mode (/tmp's sticky bit, /root's 0700).
                host = "/" + d
                if os.path.isdir(host) and not os.path.islink(host):
                    st = os.stat(host)
                    info.mode, info.uid, info.gid = st.st_mode & 0o7777, st.st_uid, st.st_gid
                self.tar.addfile(info)

    def file(self, path, data, mode=0o644, uid=0, gid=0):
        if isinstance(data, str):
            data = data.encode()
        self._directories(path)
        info = tarfile.TarInfo(path.strip("/"))
        info.size, info.mode, info.uid, info.gid = len(data), mode, uid, gid
        self.tar.addfile(info, io.BytesIO(data))

    def directory(self, path, mode=0o755, uid=0, gid=0):
        self._directories(path + "/x")
        info = tarfile.TarInfo(path.strip("/"))
        info.type, info.mode, info.uid, info.gid = tarfile.DIRTYPE, mode, uid, gid
        self.tar.addfile(info)

    def symlink(self, path, target):
        self._directories(path)
        info = tarfile.TarInfo(path.strip("/"))
        info.type, info.linkname = tarfile.SYMTYPE, target
        self.tar.addfile(info)

    def mask(self, unit):
        self.symlink(f"/etc/systemd/system/{unit}", "/dev/null")

    def finish(self):
        self.tar.close()
        return self.buffer.getvalue()


def hashed_password(password):
    out = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password, capture_output=True, text=True,
                         check=True)
    return out.stdout.strip()


def free_id(used, start):
    while start in used:
        start += 1
    return start


class Users:
    """The host's passwd, group and shadow files with the test's users added."""

    def __init__(self):
        self.passwd = open("/etc/passwd").read()
        self.group = open("/etc/group").read()
        self.shadow = open("/etc/shadow").read()
        self.uids = {int(line.split(":")[2]) for line in self.passwd.splitlines() if line.count(":") >= 6}
        self.gids = {int(line.split(":")[2]) for line in self.group.splitlines() if line.count(":") >= 3}
        self.homes = []

    def add(self, name, password=None, groups=(), uid=2000):
        uid = free_id(self.uids | self.gids, uid)
        self.uids.add(uid)
        self.gids.add(uid)
        self.passwd += f"{name}:x:{uid}:{uid}:{name}:/home/{name}:/bin/bash\n"
        self.group += f"{name}:x:{uid}:\n"
        secret = hashed_password(password) if password else "!"
        self.shadow += f"{name}:{secret}:19000:0:99999:7:::\n"
        for g in groups:
            lines = self.group.splitlines()
            for i, line in enumerate(lines):
                fields = line.split(":")
                if fields[0] == g:
                    members = [m for m in fields[3].split(",") if m] + [name]
                    fields[3] = ",".join(members)
                    lines[i] = ":".join(fields)
            self.group = "\n".join(lines) + "\n"
        self.homes.append((name, uid))
        return uid

    def write(self, additions):
        additions.file("/etc/passwd", self.passwd)
        additions.file("/etc/group", self.group)
        additions.file("/etc/shadow", self.shadow, mode=0o640, gid=shadow_gid(self.group))
        for name, uid in self.homes:
            additions.directory(f"/home/{name}", 0o750, uid, uid)


def shadow_gid(group_text):
    for line in group_text.splitlines():
        fields = line.split(":")
        if fields[0] == "shadow":
            return int(fields[2])
    return 0


class BootResult:
    def __init__(self, console, seconds, share):
        self.console = console
        self.seconds = seconds
        self.share = share

    def text(self, name):
        path = os.path.join(self.share, name)
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""


class BootedGuest:
    """One boot: additions over the host's root, a share folder, systemd into `target`."""

    def __init__(self, share, additions, target, memory_mb=2048, cpus=2, kernel_arguments=""):
        self.share = share
        self.additions = additions
        self.target = target
        self.memory_mb = memory_mb
        self.cpus = cpus
        self.kernel_arguments = kernel_arguments

    def _initramfs(self, version, busybox):
        cpio = qemu_guest.Cpio()
        for d in ("bin", "sbin", "etc", "proc", "sys", "dev", "lower", "rw", "newroot"):
            cpio.directory(d)
        with open(busybox, "rb") as f:
            cpio.file("bin/busybox", f.read())
        applets = subprocess.run([busybox, "--list"], capture_output=True, text=True).stdout.split()
        for applet in applets:
            if applet != "busybox":
                cpio.symlink(f"bin/{applet}", "busybox")
        cpio.file("init", INIT.encode())
        lines = []
        for path, options in qemu_guest.module_order(version, BOOT_MODULES):
            data, path = qemu_guest.module_data(path)
            cpio.file(path, data, 0o644)
            lines.append(f"{path} {options}".strip())
        cpio.file("etc/guest-modules", ("\n".join(lines) + "\n").encode(), 0o644)
        return cpio.finish()

    def run(self, timeout):
        qemu = qemu_guest.find_qemu()
        version, kernel = qemu_guest.find_kernel()
        busybox = qemu_guest.find_busybox()
        os.makedirs(self.share, exist_ok=True)
        with open(os.path.join(self.share, "root.tar"), "wb") as f:
            f.write(self.additions.finish())
        boot = os.path.join(self.share, "boot")
        os.makedirs(boot, exist_ok=True)
        initrd = os.path.join(boot, "initramfs.cpio")
        with open(initrd, "wb") as f:
            f.write(self._initramfs(version, busybox))
        console = os.path.join(boot, "console.log")
        append = (f"console=ttyS0 panic=-1 loglevel=4 systemd.unit={self.target} systemd.show_status=1 "
                  f"{self.kernel_arguments}").strip()
        args = [qemu, "-machine", "pc", "-accel", "tcg", "-m", str(self.memory_mb), "-smp", str(self.cpus),
                "-nodefaults", "-no-reboot", "-display", "none", "-monitor", "none",
                "-serial", f"file:{console}", "-kernel", kernel, "-initrd", initrd, "-append", append,
                "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
                "-virtfs", f"local,path={self.share},mount_tag=stage,security_model=none",
                "-device", "virtio-rng-pci"]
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
        return BootResult(text, seconds, self.share)


def available():
    """Raises qemu_guest.Unavailable when something the boot needs is missing."""
    qemu_guest.find_qemu()
    qemu_guest.find_kernel()
    qemu_guest.find_busybox()
    if not os.path.exists("/lib/systemd/systemd"):
        raise qemu_guest.Unavailable("no /lib/systemd/systemd on this machine")
    if shutil.which("openssl") is None:
        raise qemu_guest.Unavailable("openssl is not installed")
