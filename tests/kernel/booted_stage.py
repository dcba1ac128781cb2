#!/usr/bin/env python3
"""The booted stage: Cobaltix as users get it, on this machine's Debian booted under QEMU (TCG)
with systemd as PID 1.

In the guest: the Debian package of this build installed with dpkg under a live systemd;
the system bus, polkitd with the package's actions and no rule granting them, logind,
journald, udevd, udisks2 and smartd; an administrator (in the sudo group, with a password)
and an ordinary user logged in on tty1 (autologin), whose session logind marks active on
seat0. The user-space USB drive (cobaltix-usb-drive on dummy_hcd) is plugged in after
boot with partitions 3 and 40 mounted, and the ordinary user runs cobaltix-cli against the
service that the bus activates; polkit's password prompt appears on the user's terminal
through pkttyagent and is answered there. The checks run inside the guest
(booted_stage_guest.py); this side builds the package and the guest, boots it and reports.

Exit status: 0 all checks hold, 1 a check failed, 77 QEMU, the kernel or the package tools
are missing (skipped, the reason printed) - unless COBALTIX_REQUIRE_KERNEL_STAGE is set or
CI=true, where missing parts are a failure.

With --checks wizard the guest runs booted_wizard_guest.py instead: the installed wizard in the
ordinary user's desktop session (Xvfb, session bus, accessibility bus, polkit's agent), driven
through the accessibility tree.

  booted_stage.py --build build --usb-drive build/bin/cobaltix-usb-drive [--checks cli|wizard]
                  [--bare-window build/bin/cobaltix-bare-window] [--keep DIR]
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import booted_guest  # noqa: E402
import qemu_guest  # noqa: E402
import usb_drive_stage  # noqa: E402

SKIP = 77
USER, ADMIN = "cxuser", "cxadmin"
ADMIN_PASSWORD = "Valdren-admin-7"
AGENT_SOCKET = "/tmp/cobaltix-session-agent.sock"
TARGET = "cobaltix-stage.target"

# What the stage's target pulls in: the services a desktop user's update passes through,
# and nothing the build machine happens to have enabled.
TARGET_UNIT = """[Unit]
Description=Cobaltix booted stage
Requires=basic.target
Wants=dbus.service systemd-logind.service getty@tty1.service udisks2.service smartmontools.service
Wants=cobaltix-stage.service
After=basic.target
AllowIsolate=yes
"""

STAGE_SERVICE = """[Unit]
Description=Cobaltix booted stage checks
After=basic.target dbus.service systemd-logind.service udisks2.service smartmontools.service
[Service]
Type=exec
ExecStart=/usr/bin/python3 {guest} {config}
StandardOutput=journal+console
StandardError=journal+console
"""

AUTOLOGIN = f"""[Service]
ExecStart=
ExecStart=-/sbin/agetty -o '-p -f -- \\\\u' --noclear --autologin {USER} %I $TERM
"""

# What the guest runs comes from the share: systemd empties /tmp at boot, where a CI checkout
# and its build may live.
GUEST_FILES = ("booted_checks.py", "booted_stage_guest.py", "booted_wizard_guest.py", "json_line_server.py",
               "session_agent.py", "session_polkit_agent.py", "wizard_driver.py")
CHECKS = {"cli": "booted_stage_guest.py", "wizard": "booted_wizard_guest.py"}
GUEST = os.path.join(booted_guest.STAGE_MOUNT, "guest")

# The user's login shell starts the agent that runs the stage's commands in this session.
PROFILE = f"""if [ "$(tty)" = /dev/tty1 ]; then
  exec /usr/bin/python3 {GUEST}/session_agent.py {AGENT_SOCKET} > /tmp/cobaltix-session-agent.log 2>&1
fi
"""


def build_package(build, out):
    subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out],
                   check=True, capture_output=True, text=True)
    debs = glob.glob(os.path.join(out, "cobaltix_*.deb"))
    if len(debs) != 1:
        raise RuntimeError(f"cpack made {debs}")
    return debs[0]


def additions(share, deb, usb_drive, checks, bare_window):
    a = booted_guest.Additions()
    users = booted_guest.Users()
    uid = users.add(USER)
    users.add(ADMIN, ADMIN_PASSWORD, groups=["sudo"])
    users.write(a)
    a.file(f"/home/{USER}/.bash_profile", PROFILE, uid=uid, gid=uid)
    a.file("/etc/systemd/system/" + TARGET, TARGET_UNIT)
    config = os.path.join(booted_guest.STAGE_MOUNT, "config.json")
    a.file("/etc/systemd/system/cobaltix-stage.service",
           STAGE_SERVICE.format(guest=os.path.join(GUEST, CHECKS[checks]), config=config))
    a.file("/etc/systemd/system/getty@tty1.service.d/autologin.conf", AUTOLOGIN)
    # smartd skips virtual machines: the drive here is the guest's own USB device, as on a desktop.
    a.file("/etc/systemd/system/smartmontools.service.d/stage.conf", "[Unit]\nConditionVirtualization=\n")
    # Timers (apt, man-db) would start work of their own in the middle of the checks.
    a.mask("timers.target")
    guest = os.path.join(share, "guest")
    os.makedirs(guest, exist_ok=True)
    for name in GUEST_FILES:
        shutil.copy(os.path.join(HERE, name), guest)
    shutil.copy(usb_drive, guest)
    if bare_window:
        shutil.copy(bare_window, guest)
    with open(os.path.join(share, "config.json"), "w") as f:
        json.dump({"stage": booted_guest.STAGE_MOUNT, "user": USER, "admin": ADMIN, "adminPassword": ADMIN_PASSWORD,
                   "agentSocket": AGENT_SOCKET, "usbDrive": os.path.join(GUEST, os.path.basename(usb_drive)),
                   "deb": os.path.join(booted_guest.STAGE_MOUNT, os.path.basename(deb)),
                   "backing": os.path.join(booted_guest.STAGE_MOUNT, "backing.img"),
                   "bareWindow": os.path.join(GUEST, os.path.basename(bare_window)) if bare_window else None}, f)
    return a


def missing_tools(checks):
    tools = ["cpack", "udisksctl", "smartd", "pkttyagent", "sfdisk", "mke2fs"]
    if checks == "wizard":
        tools += ["Xvfb", "dbus-send", "/usr/libexec/at-spi-bus-launcher"]
    for tool in tools:
        if shutil.which(tool) is None and not os.path.exists(f"/usr/sbin/{tool}"):
            return tool
    if checks == "wizard":
        try:
            subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('Atspi', '2.0'); import pyatspi"],
                           check=True, capture_output=True)
        except subprocess.CalledProcessError:
            return "pyatspi (python3-pyatspi, gir1.2-atspi-2.0)"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build folder (its CPack configuration)")
    parser.add_argument("--usb-drive", required=True)
    parser.add_argument("--checks", choices=sorted(CHECKS), default="cli",
                        help="what the guest checks: the command line and the service, or the wizard")
    parser.add_argument("--bare-window", help="a bare Qt window, the floor for the wizard's start figure")
    parser.add_argument("--keep", help="keep the share (results, console, journal) here")
    parser.add_argument("--timeout", type=int, default=2400)
    args = parser.parse_args()
    required = bool(os.environ.get("COBALTIX_REQUIRE_KERNEL_STAGE")) or os.environ.get("CI") == "true"
    try:
        booted_guest.available()
        tool = missing_tools(args.checks)
        if tool:
            raise qemu_guest.Unavailable(f"{tool} is not installed (scripts/setup installs it)")
    except qemu_guest.Unavailable as e:
        print(f"booted stage {'cannot run' if required else 'skipped'}: {e}")
        return 1 if required else SKIP

    share = args.keep or tempfile.mkdtemp(prefix="cobaltix-booted-")
    os.makedirs(share, exist_ok=True)
    os.chmod(share, 0o755)
    for name in os.listdir(share):
        path = os.path.join(share, name)
        shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)
    try:
        deb = build_package(args.build, share)
        usb_drive_stage.make_backing(os.path.join(share, "backing.img"))
        guest = booted_guest.BootedGuest(share, additions(share, deb, args.usb_drive, args.checks, args.bare_window), TARGET)
        result = guest.run(timeout=args.timeout)
        checks = result.text("checks.txt")
        figures = result.text("figures.txt")
        done = result.text("done.txt")
        print(f"guest ran {result.seconds:.0f} s")
        print(checks, end="")
        if figures:
            print("\nFigures:\n" + figures, end="")
        failed = checks.count("FAIL  ") + (0 if done else 1)
        if not done:
            print("FAIL  the guest finished the stage\n" + result.console[-6000:])
            print(result.text("progress.log")[-4000:])
        elif failed:
            print(f"\n{failed} check(s) failed; the end of the guest's progress log:\n" +
                  result.text("progress.log")[-3000:])
        return 1 if failed else 0
    finally:
        if not args.keep:
            shutil.rmtree(share, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
