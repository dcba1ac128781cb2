#!/usr/bin/python3
"""Why cobaltixd's unit gives the service no mount namespace of its own.

A filesystem on a loop device is mounted on the host; a process in a private mount namespace
(what ProtectSystem, PrivateTmp and their kind set up) unmounts it there, successfully. On
the host it stays mounted, and the device cannot be held exclusively: the volume lock of a
service in such a namespace would hold nothing. Needs root, loop devices and mkfs.ext4;
exits 77 (skipped) without them, outside CI.
"""
import errno
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def skip(why):
    print("skipped: " + why)
    return 1 if os.environ.get("CI") == "true" else SKIP


def mounted(point):
    for line in pathlib.Path("/proc/self/mountinfo").read_text().splitlines():
        if line.split()[4] == point:
            return True
    return False


def main():
    if os.geteuid() != 0:
        return skip("needs root")
    for tool in ("losetup", "mkfs.ext4", "unshare", "mount", "umount"):
        if shutil.which(tool) is None:
            return skip(tool + " is missing")
    with tempfile.TemporaryDirectory() as folder:
        image = os.path.join(folder, "disk.img")
        point = os.path.join(folder, "mnt")
        os.mkdir(point)
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        attached = subprocess.run(["losetup", "--find", "--show", image], capture_output=True, text=True)
        if attached.returncode != 0:
            return skip("no loop device: " + attached.stderr.strip())
        device = attached.stdout.strip()
        try:
            subprocess.run(["mkfs.ext4", "-q", device], check=True, capture_output=True)
            subprocess.run(["mount", device, point], check=True)
            try:
                inside = subprocess.run(["unshare", "--mount", "--propagation", "private", "umount", point],
                                        capture_output=True, text=True)
                if inside.returncode != 0:
                    return skip("no private mount namespace here: " + inside.stderr.strip())
                faults = []
                if not mounted(point):
                    faults.append("the unmount inside the namespace reached the host")
                try:
                    fd = os.open(device, os.O_RDONLY | os.O_EXCL)
                    os.close(fd)
                    faults.append("the device could be held although the host still mounts it")
                except OSError as error:
                    if error.errno != errno.EBUSY:
                        faults.append("holding the device failed otherwise: %s" % error)
                for fault in faults:
                    print(fault)
                print("an unmount inside a private mount namespace leaves the host's mount and the disk busy")
                return 1 if faults else 0
            finally:
                subprocess.run(["umount", point])
        finally:
            subprocess.run(["losetup", "--detach", device])


if __name__ == "__main__":
    sys.exit(main())
