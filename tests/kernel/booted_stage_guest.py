#!/usr/bin/python3
"""The booted stage's checks of the command line, run as root inside the booted guest by its
own unit.

It installs the package, plugs the user-space drive in, has the ordinary user (in the active
session on tty1, through tests/kernel/session_agent.py) run cobaltix-cli against the
activated service, answers polkit's password prompt on that user's terminal, and looks at
the drive, the unit, polkit, logind, udev and the journal from outside (booted_checks.py
keeps the report). Then it powers the guest off.

  booted_stage_guest.py CONFIG.json     (written by booted_stage.py into the share)
"""

import os
import subprocess
import threading
import time

from booted_checks import (ADMIN_PASSWORD, CAP_SYS_ADMIN, CAP_SYS_RAWIO, CONFIG, DAEMON, EXIT_FAILED, EXIT_OK,
                           EXIT_REFUSED, JOURNAL_SUCCEEDED, PARTITIONS, SECTOR, STAGE, STANDBY, UNIT, begin, check,
                           cli, Drive, drive_file, figure, foreign_in_window, held, history_records, inhibitors,
                           journal_entries, json_of, known, media_in_window, mounted, run, run_stage, service_view,
                           unit_property, user_update, wait_for)


def stage():
    session = begin()
    if session is None:
        return
    since = run(["date", "+%Y-%m-%d %H:%M:%S"]).stdout.strip()
    for unit in ("udisks2.service", "systemd-udevd.service", "systemd-journald.service",
                 "systemd-logind.service", "dbus.service"):
        check(f"system: {unit} runs", unit_property("ActiveState", unit) == "active",
              run(["systemctl", "status", unit, "--no-pager"]).stdout)
    check("system: configfs mounted by systemd", unit_property("ActiveState", "sys-kernel-config.mount") == "active")

    run(["modprobe", "-a", "dummy_hcd", "libcomposite", "usb_f_fs"])
    slow = "SegmentDelayMs=400\n"
    # A drive that abandons its download when any other command reaches it mid-way.
    touchy = slow + "AbandonOnInterrupt=1\n"

    # Hot-plug, then the first call: D-Bus activates the service from its unit.
    drive = Drive("update", drive_file("update", extra=slow))
    check("hot-plug: the kernel made a disk of the drive after boot", bool(drive.disk))
    if not drive.disk:
        return
    drive.mount()
    # smartd looks for disks when it starts and ends when it finds none: started again now that
    # the drive is there, watching it as a user who set it up for this drive would (through SAT).
    with open("/etc/smartd.conf", "w") as f:
        f.write("DEVICESCAN -d sat -n standby\n")
    run(["systemctl", "restart", "smartmontools.service"])
    known("system: smartd runs and watches the drive", unit_property("ActiveState", "smartmontools.service") == "active",
          run(["journalctl", "-u", "smartmontools.service", "--no-pager", "-n", "20"]).stdout,
          "smartd may find nothing it can watch on the simulated drive and end")
    first = session.start(cli("scan", "--json"))
    first_result = first.wait()
    warm_result = session.start(cli("scan", "--json")).wait()
    figure("first call (scan) including activation", f"{first_result['seconds'] * 1000:.0f} ms")
    figure("warm call (scan)", f"{warm_result['seconds'] * 1000:.0f} ms")
    devices = json_of(first_result["stdout"]).get("devices", [])
    check("activation: the user's first scan lists the drive through the service",
          first_result["exit"] == 0 and [d.get("devicePath") for d in devices] == [f"/dev/{drive.disk}"],
          first_result)
    view = service_view()
    check("activation: the service runs from its unit after the first call",
          unit_property("ActiveState") == "active" and view.get("exe") == DAEMON and
          unit_property("FragmentPath").endswith("/cobaltixd.service"), view)
    result = session.start(cli("check", "--json")).wait()
    check("check: the image for the drive is found", result["exit"] == 0 and
          json_of(result["stdout"]).get("outcome") == "available", result)

    # A wrong password, three times: pkttyagent asks once a call, so three calls; each is
    # refused, and once polkit asked, the drive hears nothing of the update.
    refused = []
    for attempt in range(3):
        command = session.start(cli("update", "--yes", "--json"), tty=True)
        prompted = wait_for(lambda: command.prompts() > 0 or command.read()["exit"] is not None, 120)
        mark = len(drive.log())
        if command.prompts() > 0:
            command.type(f"wrong-password-{attempt}\n")
        result = command.wait()
        result["after_prompt"] = [repr(c) for c in drive.log()[mark:] if c.ata]
        result["prompted"] = bool(prompted) and command.prompts() > 0
        refused.append(result)
    check("wrong password: polkit asked on the user's terminal each time, as the administrator",
          all(r["prompted"] and f"Authenticating as: {CONFIG['admin']}" in r["tty"] for r in refused), refused)
    check("wrong password: each call refused with exit 19 (notAuthorized)",
          all(r["exit"] == EXIT_REFUSED and json_of(r["stdout"]).get("outcome") == "notAuthorized" for r in refused),
          refused)
    check("wrong password: no ATA command reached the drive once polkit asked",
          not any(r["after_prompt"] for r in refused), [r["after_prompt"] for r in refused])

    # The right password: the whole update, watched from outside while the drive writes.
    def during(d, command):
        view = service_view()
        reboot = session.start(["systemctl", "reboot"]).wait(60)
        return {"view": view, "inhibitors": inhibitors(), "mounted": mounted(d.disk),
                "held": {n: held(d.disk, n) for n in PARTITIONS}, "reboot": reboot,
                "pid1_mntns": os.readlink("/proc/1/ns/mnt")}

    history_before = len(history_records())
    # What udev and the kernel announce meanwhile: kept in the share to tell who spoke to the drive.
    monitor = subprocess.Popen(["udevadm", "monitor", "--kernel", "--udev", "--property"],
                               stdout=open(os.path.join(STAGE, "udev-monitor.txt"), "w"), stderr=subprocess.DEVNULL)
    result = user_update(session, [ADMIN_PASSWORD], drive, during)
    time.sleep(3)
    monitor.terminate()
    answer = result["json"]
    check("update: the right password gives the new revision (exit 0, outcome updated, 0105)",
          result["exit"] == EXIT_OK and answer.get("outcome") == "updated" and answer.get("newRevision") == "0105",
          result)
    seen = result["during"] or {}
    view = seen.get("view", {})
    check("during the write: logind lists the service's inhibitor", "Cobaltix" in seen.get("inhibitors", "") and
          "block" in seen.get("inhibitors", ""), seen.get("inhibitors"))
    check("during the write: partitions 3 and 40 unmounted, every partition held",
          seen and not seen["mounted"] and all(seen["held"].values()), seen)
    caps = int(view.get("CapBnd") or "0", 16)
    check("during the write: the service's bounding set is CAP_SYS_RAWIO and CAP_SYS_ADMIN only",
          caps == (1 << CAP_SYS_RAWIO) | (1 << CAP_SYS_ADMIN), view)
    check("during the write: NoNewPrivs, root, in the unit's cgroup, PID 1's mount namespace",
          view.get("NoNewPrivs") == "1" and (view.get("Uid") or "").split()[:1] == ["0"] and
          "/system.slice/cobaltixd.service" in view.get("cgroup", "") and
          view.get("mntns") == seen.get("pid1_mntns"), view)
    reboot = seen.get("reboot", {})
    # logind lets an active user reboot unless a block inhibitor is held; then only with the
    # administrator's authentication (reboot-ignore-inhibit), which a call without an agent lacks.
    said = (reboot.get("stderr", "") + reboot.get("stdout", "")).lower()
    check("during the write: the user's systemctl reboot is refused while the inhibitor is held",
          reboot.get("exit") not in (0, None) and "Cobaltix" in seen.get("inhibitors", "") and
          ("inhibit" in said or "interactive authentication required" in said), reboot)
    foreign, after_standby = foreign_in_window(drive.log())
    check("the update's own commands: segments, read-backs, IDENTIFY, then STANDBY",
          any(c.opcode == STANDBY for c in drive.log() if c.ata))
    check("udisks2, smartd, udev: no foreign ATA command between the first DOWNLOAD MICROCODE and STANDBY",
          not foreign, foreign)
    media = media_in_window(drive.log())
    known("udisks2, udev: no read or write of the medium between the first DOWNLOAD MICROCODE and STANDBY",
          not media, media, "udisks2 may react to the unmount before it has taken up the mark's events, "
          "and then reads the partitions' superblocks during the write")
    time.sleep(5)
    foreign, after_standby = foreign_in_window(drive.log())
    check("nothing woke the drive after STANDBY (no ATA command, no read or write)", not after_standby,
          after_standby)
    marker = f"/run/cobaltix/updating/{drive.disk}"
    check("afterwards: the drive left in standby stays marked while it is plugged in", os.path.exists(marker),
          sorted(os.listdir("/run/cobaltix/updating")) if os.path.isdir("/run/cobaltix/updating") else "no folder")
    records = history_records()
    check("afterwards: history.jsonl holds the record", len(records) == history_before + 1 and
          records[-1].get("outcome") == "updated" and records[-1].get("revisionAfter") == "0105",
          records[-1:] if records else "no history")
    entries = journal_entries(JOURNAL_SUCCEEDED, since)
    check("afterwards: the journal holds the update's entry",
          any(e.get("COBALTIX_REVISION_AFTER") == "0105" for e in entries), entries[-1:])
    check("afterwards: every partition free again", not any(held(drive.disk, n) for n in PARTITIONS) or
          sorted(mounted(drive.disk)) == [], {n: held(drive.disk, n) for n in PARTITIONS})
    drive.stop()
    check("afterwards: unplugging the drive takes its mark away", not os.path.exists(marker), marker)

    # The same update with udisks2 stopped: tells whether what reached the drive above was its.
    run(["systemctl", "stop", "udisks2.service"])
    drive = Drive("quiet", drive_file("quiet", extra=slow))
    drive.mount()
    result = user_update(session, [ADMIN_PASSWORD])
    foreign, after_standby = foreign_in_window(drive.log())
    media = media_in_window(drive.log())
    check("without udisks2: updated", result["exit"] == EXIT_OK, result)
    known("without udisks2: no foreign ATA command and no read or write in the window", not foreign and not media,
          {"foreign": foreign, "media": media}, "something besides udisks2 speaks to the drive during the write")
    check("without udisks2: nothing woke the drive after STANDBY", not after_standby, after_standby)
    drive.stop()
    run(["systemctl", "start", "udisks2.service"])

    # Change events forced on the disk during the write.
    drive = Drive("change", drive_file("change", extra=touchy))
    drive.mount()
    stop = threading.Event()

    def trigger():
        while not stop.is_set():
            run(["udevadm", "trigger", "--action=change", f"/sys/block/{drive.disk}"])
            time.sleep(0.2)

    def during_change(d, command):
        t = threading.Thread(target=trigger, daemon=True)
        t.start()
        return t

    result = user_update(session, [ADMIN_PASSWORD], drive, during_change)
    stop.set()
    answer = result["json"]
    foreign, _ = foreign_in_window(drive.log())
    updated = result["exit"] == EXIT_OK and answer.get("outcome") == "updated"
    designed_failure = result["exit"] == EXIT_FAILED and answer.get("status") == 6009
    known("forced change events: nothing foreign reaches the drive in the window, and the update succeeds",
          updated and not foreign and not media_in_window(drive.log()), {"result": result, "foreign": foreign},
          "udisks2 may still read the unmounted partitions once, when it reacts to the unmount first")
    check("forced change events: never success with a foreign command in the window",
          not (updated and foreign) and (updated or designed_failure), result)
    drive.stop()

    # Unplugged during the write: exit 17, nothing held, the service answers the next call.
    drive = Drive("unplug", drive_file("unplug", extra=slow + "DetachAfterSegment=3\n"))
    drive.mount()
    disk = drive.disk
    result = user_update(session, [ADMIN_PASSWORD])
    check("unplug mid-write: exit 17, status 6009", result["exit"] == EXIT_FAILED and
          result["json"].get("outcome") == "failed", result)
    run(["udevadm", "settle"])
    check("unplug mid-write: nothing left mounted of the drive", not mounted(disk), mounted(disk))
    result = session.start(cli("scan", "--json")).wait()
    check("unplug mid-write: the service answers the next call", result["exit"] == 0, result)
    drive.stop()

    # The client killed during the write: the service finishes, writes the history, releases.
    drive = Drive("kill", drive_file("kill", extra=slow))
    drive.mount()
    history_before = len(history_records())

    def kill_client(d, command):
        command.kill()
        return True

    user_update(session, [ADMIN_PASSWORD], drive, kill_client)
    finished = wait_for(lambda: len(history_records()) > history_before, 120, 0.5)
    records = history_records()
    check("client killed mid-update: the service finishes the run and writes the history",
          bool(finished) and records[-1].get("outcome") == "updated", records[-1:])
    check("client killed mid-update: volumes released, inhibitor gone",
          not any(held(drive.disk, n) for n in PARTITIONS) and "Cobaltix" not in inhibitors(),
          inhibitors())
    drive.stop()

    # systemctl stop during the write: the run ends first, then the service.
    drive = Drive("stop", drive_file("stop", extra=slow))
    drive.mount()
    history_before = len(history_records())
    stopper = {}

    def stop_service(d, command):
        pid = int(unit_property("MainPID") or 0)
        t0 = time.monotonic()
        stopper["result"] = run(["systemctl", "stop", UNIT], timeout=600)
        # The caller may call again at once and so start a new service, which cancels the stop
        # job before the old process has gone: what counts is that the process that wrote
        # ended only once the run had.
        stopper["pid"] = pid
        stopper["pid_gone"] = bool(wait_for(lambda: pid > 0 and not os.path.exists(f"/proc/{pid}"), 120))
        stopper["seconds"] = time.monotonic() - t0
        stopper["log"] = d.log()
        return True

    result = user_update(session, [ADMIN_PASSWORD], drive, stop_service)
    records = history_records()
    check("systemctl stop mid-write: the run finished before the service stopped",
          result["exit"] == EXIT_OK and result["json"].get("outcome") == "updated" and
          any(c.opcode == STANDBY for c in stopper.get("log", []) if c.ata), {"update": result, "stop": stopper})
    check("systemctl stop mid-write: the service that wrote ended once the run ended, history written",
          stopper.get("pid_gone") and len(records) == history_before + 1 and
          records[-1].get("outcome") == "updated",
          {"stop": {k: stopper.get(k) for k in ("pid", "pid_gone", "result")}, "records": records[-1:]})
    figure("systemctl stop during the write: the service ended after", f"{stopper.get('seconds', 0):.1f} s")
    drive.stop()

    # Idle exit after a call.
    session.start(cli("scan", "--json")).wait()
    started = time.monotonic()
    idle = wait_for(lambda: unit_property("ActiveState") == "inactive", 150, 1)
    check("the service exits on its own after its idle time", bool(idle), unit_property("ActiveState"))
    if idle:
        figure("idle exit after the last call", f"{time.monotonic() - started:.0f} s")

    installer_stage()

    # Figures: an 8 MiB image through the service against --direct, both as root.
    bench_blocks = 8 * 1024 * 1024 // SECTOR
    with open("/usr/lib/cobaltix/Firmware/BENCH8M_0105.bin", "wb") as f:
        f.write(os.urandom(bench_blocks * SECTOR))
    with open("/usr/lib/cobaltix/Firmware/Orlet.ini", "a") as f:
        f.write("\n0003model=VALDREN BENCH-8M\n0003rev=0105\n0003rev0000=0102\n0003=BENCH8M_0105.bin\n")
    times = {}
    for way, args in (("service", []), ("direct", ["--direct"])):
        drive = Drive(f"bench-{way}", drive_file(f"bench-{way}", model="VALDREN BENCH-8M", blocks=bench_blocks,
                                                 segment=128))
        if way == "service":
            run(cli("scan"))  # the service started already: activation is its own figure above
        t0 = time.monotonic()
        out = run(cli(*args, "update", "--yes", "--json"), timeout=900)
        times[way] = time.monotonic() - t0
        check(f"8 MiB update through the {way} path succeeds", out.returncode == 0 and
              json_of(out.stdout).get("outcome") == "updated", out.stdout + out.stderr)
        drive.stop()
    figure("8 MiB update through the service", f"{times['service']:.2f} s")
    figure("8 MiB update with --direct", f"{times['direct']:.2f} s")
    figure("service / direct", f"{times['service'] / times['direct']:.2f}x (goal 1.15x)")


INSTALLER_UNIT = "cobaltix-installer.service"
SETTINGS = "/etc/valdren/cobaltix.ini"
PUBLISHER = "Valdren Storage Code Signing"


def make_signer(folder):
    """A test root and a code-signing leaf named PUBLISHER under it: (ca.pem, leaf.pem, leaf.key)."""
    def openssl(*argv):
        subprocess.run(["openssl", *argv], check=True, capture_output=True, cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-subj", "/CN=Cobaltix Stage Root", "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=" + PUBLISHER)
    with open(os.path.join(folder, "leaf.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n")
    openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.ext")
    return [os.path.join(folder, name) for name in ("ca.pem", "leaf.pem", "leaf.key")]


def installer_stage():
    """StartInstaller under systemd: the sealed copy runs as a unit of its own, outside the
    service's, so that the service's stop leaves it running."""
    folder = "/var/tmp/cobaltix-installer-stage"
    os.makedirs(folder, exist_ok=True)
    ca, leaf, key = make_signer(folder)
    os.makedirs(os.path.dirname(SETTINGS), exist_ok=True)
    with open(SETTINGS, "w") as f:
        f.write(f"[Cobaltix]\nPublisher={PUBLISHER}\nPublisherCA={ca}\n")
    marker = os.path.join(folder, "ran.txt")
    where = os.path.join(folder, "cgroup.txt")
    installer = os.path.join(folder, "Setup.run")
    with open(installer, "w") as f:
        f.write(f'#!/bin/sh\ncat /proc/self/cgroup > {where}\nsleep 6\necho "$1 $(id -u)" > {marker}\n')
    signature = installer + ".p7s"
    subprocess.run(["openssl", "cms", "-sign", "-binary", "-in", installer, "-signer", leaf, "-inkey", key,
                    "-outform", "DER", "-out", signature], check=True, capture_output=True)
    call = ("import dbus,sys\n"
            "p=dbus.Interface(dbus.SystemBus().get_object('com.valdren.Cobaltix1','/com/valdren/Cobaltix1'),"
            "'com.valdren.Cobaltix1')\n"
            "p.StartInstaller(dbus.types.UnixFd(open(sys.argv[1],'rb')),dbus.types.UnixFd(open(sys.argv[2],'rb')),"
            "timeout=120)\n")
    started = run(["/usr/bin/python3", "-c", call, installer, signature], timeout=180)
    check("installer: root's StartInstaller is answered once the installer started", started.returncode == 0,
          started.stdout + started.stderr + run(["journalctl", "-u", UNIT, "-n", "30", "--no-pager"]).stdout)
    placed = wait_for(lambda: os.path.exists(where) and open(where).read(), 30)
    check("installer: it runs in a unit of its own, outside the service's cgroup",
          bool(placed) and INSTALLER_UNIT in placed and UNIT not in placed, placed)
    stopped = run(["systemctl", "stop", UNIT], timeout=120)
    ran = wait_for(lambda: os.path.exists(marker) and open(marker).read().strip(), 60)
    check("installer: the service's stop leaves it running to its end, as root with -P",
          stopped.returncode == 0 and ran == "-P 0",
          {"stop": stopped.returncode, "ran": ran,
           "journal": run(["journalctl", "-u", INSTALLER_UNIT, "-n", "20", "--no-pager"]).stdout})
    gone = wait_for(lambda: unit_property("LoadState", INSTALLER_UNIT) == "not-found", 30)
    check("installer: its unit is gone once it ended, free for the next one", bool(gone),
          unit_property("LoadState", INSTALLER_UNIT))
    os.unlink(SETTINGS)


if __name__ == "__main__":
    run_stage(stage)
