#!/usr/bin/python3
"""cobaltixd's systemd unit: what it must say, what it must not, its exposure score in
systemd-analyze security (at most MAX_EXPOSURE), and systemd-analyze verify.

The service unmounts the drive's filesystems before the update and holds them: inside a
mount namespace of its own the unmount would never reach the host, where the filesystem
would stay mounted and in use during the update, so no option that gives the service its
own namespace may appear. Usage: check_unit.py UNIT_TEMPLATE DAEMON
Exits 77 (skipped) when systemd-analyze cannot run here, outside CI.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
REQUIRED = {
    "Type": "dbus",
    "BusName": "com.valdren.Cobaltix1",
    "NoNewPrivileges": "yes",
    "IPAddressDeny": "any",
    "RestrictAddressFamilies": "AF_UNIX AF_NETLINK",
    "StateDirectory": "cobaltix",
    "SystemCallArchitectures": "native",
    "LockPersonality": "yes",
    "RestrictRealtime": "yes",
    "RestrictSUIDSGID": "yes",
    "RestrictNamespaces": "yes",
    "UMask": "0077",
}
# systemd-analyze security's overall exposure (0 safest, 10 open): 6.4 before the system call
# filter and the restrictions above, 3.8 with them.
MAX_EXPOSURE = 4.5
# Each of these makes systemd set up a mount namespace for the service.
NAMESPACE_OPTIONS = [
    "ProtectSystem", "ProtectHome", "PrivateTmp", "PrivateDevices", "PrivateMounts", "ReadWritePaths",
    "ReadOnlyPaths", "InaccessiblePaths", "ExecPaths", "NoExecPaths", "TemporaryFileSystem", "BindPaths",
    "BindReadOnlyPaths", "RootDirectory", "RootImage", "MountAPIVFS", "ProtectKernelTunables",
    "ProtectKernelModules", "ProtectKernelLogs", "ProtectControlGroups", "ProtectClock", "ProtectHostname",
    "ProtectProc", "ProcSubset", "PrivateNetwork", "PrivateUsers", "PrivateIPC", "NetworkNamespacePath",
    "DynamicUser", "LogNamespace", "MountFlags",
]


def entries(text):
    section = None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            section = line
            yield section, None, None
            continue
        key, _, value = line.partition("=")
        yield section, key.strip(), value.strip()


def main():
    template, daemon = sys.argv[1], sys.argv[2]
    text = pathlib.Path(template).read_text().replace("@COBALTIX_DAEMON_PATH@", os.path.abspath(daemon))
    faults = []
    sections = {s for s, k, _ in entries(text) if k is None}
    if "[Install]" in sections:
        faults.append("the unit has an [Install] section: it is started by the bus alone")
    values = {}
    for section, key, value in entries(text):
        if key is None:
            continue
        values.setdefault(key, []).append(value)
        if key in NAMESPACE_OPTIONS:
            faults.append("%s would give the service a mount namespace of its own" % key)
    for key, value in REQUIRED.items():
        if value not in values.get(key, []):
            faults.append("%s=%s is missing" % (key, value))
    filters = values.get("SystemCallFilter", [])
    if not filters or filters[0].startswith("~"):
        faults.append("SystemCallFilter must start with the set of calls allowed")
    bounding = " ".join(values.get("CapabilityBoundingSet", [])).split()
    if not bounding or "CAP_SYS_RAWIO" not in bounding or "CAP_SYS_ADMIN" not in bounding:
        faults.append("CapabilityBoundingSet must hold CAP_SYS_RAWIO and CAP_SYS_ADMIN and be limited")
    allowed = values.get("DeviceAllow", [])
    for device in ("block-sd", "block-blkext"):
        if not any(a.split()[0] == device for a in allowed):
            faults.append("DeviceAllow=%s is missing" % device)
    # A driver's class is resolved when the unit starts: one loaded later (sd_mod with the
    # first USB disk) stays closed to the service until it restarts, unless loaded first.
    for entry in allowed:
        driver = {"block-sd": "sd_mod"}.get(entry.split()[0])
        if driver and not all("modprobe@%s.service" % driver in " ".join(values.get(k, [])).split()
                              for k in ("Wants", "After")):
            faults.append("DeviceAllow=%s without Wants= and After=modprobe@%s.service" % (entry.split()[0], driver))
    # No step writes to a device node: the drives are opened read-only.
    for entry in allowed:
        words = entry.split()
        if len(words) < 2 or "w" in words[1] or "m" in words[1]:
            faults.append("DeviceAllow=%s grants more than reading" % entry)
    for fault in faults:
        print(fault)
    if faults:
        return 1

    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        print("skipped: systemd-analyze is not installed")
        return 1 if os.environ.get("CI") == "true" else SKIP
    # Scored offline: no running systemd needed.
    exposure = exposure_of(analyze, text)
    print("systemd-analyze security: overall exposure %s (at most %.1f)" % (exposure, MAX_EXPOSURE))
    if exposure is None or exposure > MAX_EXPOSURE:
        return 1
    with tempfile.TemporaryDirectory() as folder:
        unit = pathlib.Path(folder) / "cobaltixd.service"
        unit.write_text(text)
        verified = subprocess.run([analyze, "verify", "--man=no", str(unit)], capture_output=True, text=True)
    output = (verified.stdout + verified.stderr).strip()
    # Without a running systemd (a container) verify cannot load the unit at all.
    if verified.returncode != 0 and ("Failed to initialize manager" in output or "Failed to setup" in output):
        print("skipped: systemd-analyze cannot run here: " + output)
        return 1 if os.environ.get("CI") == "true" else SKIP
    print(output or "systemd-analyze verify: no complaints")
    return 0 if verified.returncode == 0 and not output else 1


def exposure_of(analyze, text):
    """The overall exposure systemd-analyze security gives the unit, or None."""
    with tempfile.TemporaryDirectory() as folder:
        unit = pathlib.Path(folder) / "cobaltixd.service"
        unit.write_text(text)
        scored = subprocess.run([analyze, "security", "--offline=yes", "--no-pager", str(unit)],
                                capture_output=True, text=True)
    match = re.search(r"Overall exposure level for cobaltixd\.service: ([0-9.]+)", scored.stdout)
    if match is None:
        print(scored.stdout + scored.stderr)
        return None
    return float(match.group(1))


if __name__ == "__main__":
    sys.exit(main())
