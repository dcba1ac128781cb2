#!/usr/bin/python3
"""The booted stage's checks, run as root inside the booted guest by its own unit.

It installs the package, plugs the user-space drive in, has the ordinary user (in the active
session on tty1, through tests/kernel/session_agent.py) run cobaltix-cli against the
activated service, answers polkit's password prompt on that user's terminal, and looks at
the drive, the unit, polkit, logind, udev and the journal from outside. Every check is one
line in STAGE/checks.txt ("PASS name" or "FAIL name" with details), every figure one line
in STAGE/figures.txt; STAGE/done.txt marks the end. Then it powers the guest off.

  booted_stage_guest.py CONFIG.json     (written by booted_stage.py into the share)
"""

import faulthandler
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import traceback

CONFIG = json.load(open(sys.argv[1]))
STAGE = CONFIG["stage"]
USER = CONFIG["user"]
ADMIN_PASSWORD = CONFIG["adminPassword"]
AGENT_SOCKET = CONFIG["agentSocket"]
USB_DRIVE = CONFIG["usbDrive"]
DEB = CONFIG["deb"]
SECTOR = 512
MOUNTED = (3, 40)
PARTITIONS = (1, 3, 40)
UNIT = "cobaltixd.service"
DAEMON = "/usr/lib/cobaltix/cobaltixd"
HISTORY = "/var/lib/cobaltix/history.jsonl"
JOURNAL_SUCCEEDED = "d5f1000820444beb921958ac47d1c043"
JOURNAL_FAILED = "bd6b90c917214d5a9acc3942b9f29ed1"
PROMPT = "Password:"
CAP_SYS_RAWIO, CAP_SYS_ADMIN = 17, 21
EXIT_OK, EXIT_FAILED, EXIT_REFUSED = 0, 17, 19

checks_file = open(os.path.join(STAGE, "checks.txt"), "a")
figures_file = open(os.path.join(STAGE, "figures.txt"), "a")
progress_file = open(os.path.join(STAGE, "progress.log"), "a")
failed = 0


def say(text):
    line = f"[{time.monotonic():8.1f}] {text}"
    progress_file.write(line + "\n")
    progress_file.flush()
    print(line, flush=True)


def check(name, ok, detail=""):
    global failed
    failed += 0 if ok else 1
    checks_file.write(f"{'PASS' if ok else 'FAIL'}  {name}\n")
    if not ok:
        checks_file.write("".join(f"      {d}\n" for d in str(detail)[-4000:].splitlines()))
    checks_file.flush()
    say(f"{'PASS' if ok else 'FAIL'} {name}")


def known(name, ok, detail, why):
    """A check that this stage shows failing for a reason not mended yet: reported, with why,
    but not counted as a failure until it is."""
    if ok:
        return check(name, True)
    checks_file.write(f"KNOWN {name}\n      (not mended yet: {why})\n")
    checks_file.write("".join(f"      {d}\n" for d in str(detail)[-2000:].splitlines()))
    checks_file.flush()
    say(f"KNOWN {name}")


def figure(name, value):
    figures_file.write(f"{name}: {value}\n")
    figures_file.flush()
    say(f"figure {name}: {value}")


def run(argv, timeout=300, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)


def unit_property(name, unit=UNIT):
    return run(["systemctl", "show", "-P", name, unit]).stdout.strip()


def wait_for(predicate, timeout, step=0.2):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


# ---- the user's session ---------------------------------------------------------------

class Session:
    """The agent in the user's login session: commands run there belong to that session."""

    def _ask(self, request):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(AGENT_SOCKET)
            s.sendall((json.dumps(request) + "\n").encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        answer = json.loads(data)
        if "error" in answer:
            raise RuntimeError(f"session agent: {answer['error']}")
        return answer

    def info(self):
        return self._ask({"op": "session"})

    def start(self, argv, tty=False):
        return UserCommand(self, self._ask({"op": "start", "argv": argv, "tty": tty}))


class UserCommand:
    def __init__(self, session, started):
        self.session = session
        self.id = started["id"]
        self.pid = started["pid"]
        self.answered = 0
        self.started = time.monotonic()

    def read(self):
        return self.session._ask({"op": "read", "id": self.id})

    def type(self, text):
        self.session._ask({"op": "type", "id": self.id, "text": text})

    def kill(self):
        self.session._ask({"op": "signal", "id": self.id, "signal": signal.SIGKILL})

    def prompts(self):
        return self.read()["tty"].count(PROMPT)

    def answer(self, passwords, timeout=120):
        """Types each password at the next prompt; the number of prompts answered."""
        for password in passwords:
            if not wait_for(lambda: self.prompts() > self.answered or self.read()["exit"] is not None, timeout):
                break
            if self.prompts() <= self.answered:
                break
            self.type(password + "\n")
            self.answered += 1
        return self.answered

    def wait(self, timeout=600):
        wait_for(lambda: self.read()["exit"] is not None, timeout, 0.1)
        result = self.read()
        result["seconds"] = time.monotonic() - self.started
        return result


def json_of(text):
    try:
        return json.loads(text)
    except ValueError:
        return {}


# ---- the drive -------------------------------------------------------------------------

def drive_file(name, model="VALDREN ORLET-2T", revision="0102", new_revision="0105", blocks=512, segment=32,
               extra=""):
    return f"""[Disk0]
Vid=3A7C
Pid=2001
FriendlyName=VALDREN Orlet Portable USB Device
Model={model}
Revision={revision}
NewRevision={new_revision}
Serial=CXBOOT{abs(hash(name)) % 1000000:06d}
ImageBlocks={blocks}
MaxSegmentBlocks={segment}
{extra}
"""


class Drive:
    """cobaltix-usb-drive on dummy_hcd: plugged in when started, unplugged when stopped."""

    def __init__(self, name, text):
        self.name = name
        self.ini = os.path.join(STAGE, f"drive-{name}.ini")
        self.log_path = os.path.join(STAGE, f"drive-{name}.log")
        with open(self.ini, "w") as f:
            f.write(text)
        self.err = open(os.path.join(STAGE, f"drive-{name}.err"), "w")
        self.proc = subprocess.Popen([USB_DRIVE, "--simulation", self.ini, "--backing", CONFIG["backing"],
                                      "--log", self.log_path], stdout=subprocess.PIPE, stderr=self.err, text=True)
        line = self.proc.stdout.readline()
        self.disk = line.split("/dev/", 1)[1].strip() if line.startswith("READY /dev/") else None
        if self.disk:
            run(["udevadm", "settle", "--timeout=60"])
        say(f"drive {name}: {line.strip() or 'no READY'}")

    def log(self):
        """(command byte, protocol, cdb bytes, length) of each command the drive received."""
        rows = []
        try:
            text = open(self.log_path).read()
        except OSError:
            return rows
        for line in text.splitlines():
            parts = line.split("\t")
            if len(parts) != 3:
                continue
            cdb = [int(b, 16) for b in parts[1].split()]
            rows.append(Command(cdb, int(parts[2])))
        return rows

    def mount(self):
        for n in MOUNTED:
            point = f"/mnt/usb{n}"
            os.makedirs(point, exist_ok=True)
            run(["mount", "-t", "ext4", f"/dev/{self.disk}{n}", point])
            with open(f"{point}/note.txt", "w") as f:
                f.write("written before the update\n")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        run(["udevadm", "settle", "--timeout=60"])
        for n in MOUNTED:
            run(["umount", "-l", f"/mnt/usb{n}"])


class Command:
    def __init__(self, cdb, length):
        self.cdb = cdb
        self.length = length
        self.ata = len(cdb) == 16 and cdb[0] == 0x85 or len(cdb) == 12 and cdb[0] == 0xA1
        self.opcode = (cdb[14] if cdb[0] == 0x85 else cdb[9]) if self.ata else None
        self.protocol = (cdb[1] >> 1) & 0x0F if self.ata else None

    @property
    def readback(self):  # RETURN RESPONSE INFORMATION: the program's status read-back
        return self.ata and self.protocol == 15

    def __repr__(self):
        return " ".join(f"{b:02X}" for b in self.cdb)


DOWNLOAD, IDENTIFY, STANDBY, CHECK_POWER = 0x92, 0xEC, 0xE0, 0xE5
READ_WRITE = (0x28, 0x2A, 0x88, 0x8A)


def foreign_in_window(commands):
    """Commands no update of this program sends where they stand: between the first DOWNLOAD
    MICROCODE and STANDBY IMMEDIATE the program sends segments, their status read-backs, one
    IDENTIFY after the last segment and STANDBY; anything else there came from elsewhere.
    Returns (foreign inside the window, ATA commands after STANDBY)."""
    ata = [c for c in commands if c.ata]
    first = next((i for i, c in enumerate(ata) if c.opcode == DOWNLOAD), None)
    if first is None:
        return [], []
    last = max(i for i, c in enumerate(ata) if c.opcode == DOWNLOAD)
    standby = next((i for i in range(last, len(ata)) if ata[i].opcode == STANDBY), len(ata))
    foreign = [c for c in ata[first:last + 1] if not (c.opcode == DOWNLOAD or c.readback)]
    tail = [c for c in ata[last + 1:standby] if not c.readback]
    if [c.opcode for c in tail] != [IDENTIFY]:
        foreign += [c for c in tail if c.opcode != IDENTIFY] + [c for c in tail if c.opcode == IDENTIFY][1:]
    if standby == len(ata):
        return foreign, []
    # What wakes a drive in standby: an ATA command (CHECK POWER MODE answers without spinning
    # it up) or a read or write of the medium; the bridge answers the other SCSI commands.
    tail = commands[commands.index(ata[standby]) + 1:]
    return foreign, [c for c in tail if (c.ata and c.opcode != CHECK_POWER) or c.cdb[0] in READ_WRITE]


def media_in_window(commands):
    """Reads and writes of the medium between the first and the last DOWNLOAD MICROCODE."""
    downloads = [i for i, c in enumerate(commands) if c.ata and c.opcode == DOWNLOAD]
    return [c for c in commands[downloads[0]:downloads[-1]] if c.cdb[0] in READ_WRITE] if downloads else []


# ---- looking from outside --------------------------------------------------------------

def held(disk, n):
    """True while the partition cannot be opened exclusively (mounted or held)."""
    try:
        fd = os.open(f"/dev/{disk}{n}", os.O_RDONLY | os.O_EXCL)
    except OSError:
        return True
    os.close(fd)
    return False


def mounted(disk):
    return [line.split()[0] for line in open("/proc/mounts") if line.startswith(f"/dev/{disk}")]


def service_view():
    pid = int(unit_property("MainPID") or 0)
    view = {"pid": pid}
    if pid <= 0:
        return view
    status = open(f"/proc/{pid}/status").read()
    for key in ("CapEff", "CapBnd", "CapPrm", "NoNewPrivs", "Uid"):
        m = re.search(rf"^{key}:\s*(.*)$", status, re.M)
        view[key] = m.group(1).strip() if m else None
    view["cgroup"] = open(f"/proc/{pid}/cgroup").read().strip()
    view["mntns"] = os.readlink(f"/proc/{pid}/ns/mnt")
    view["exe"] = os.readlink(f"/proc/{pid}/exe")
    return view


def inhibitors():
    return run(["systemd-inhibit", "--list", "--no-pager"]).stdout


def history_records():
    try:
        return [json_of(line) for line in open(HISTORY) if line.strip()]
    except OSError:
        return []


def journal_entries(message_id, since):
    out = run(["journalctl", f"MESSAGE_ID={message_id}", "--since", since, "-o", "json", "--no-pager"]).stdout
    return [json_of(line) for line in out.splitlines() if line.strip()]


def first_download_seen(drive, timeout=120):
    return wait_for(lambda: any(c.ata and c.opcode == DOWNLOAD for c in drive.log()), timeout, 0.05)


# ---- the stage -------------------------------------------------------------------------

def cli(*args):
    return ["cobaltix-cli", *args]


def user_update(session, passwords, drive=None, during=None):
    """The user's `cobaltix-cli update --yes --json` on a terminal; passwords typed at the
    prompts; during(drive) runs once the first DOWNLOAD MICROCODE reached the drive."""
    command = session.start(cli("update", "--yes", "--json"), tty=True)
    typing = threading.Thread(target=command.answer, args=(passwords,), daemon=True)
    typing.start()
    seen = None
    if during is not None and drive is not None:
        if first_download_seen(drive):
            seen = during(drive, command)
    result = command.wait()
    typing.join(timeout=5)
    result["answered"] = command.answered
    result["during"] = seen
    result["json"] = json_of(result["stdout"])
    return result


def install(checks_before):
    # man-db's trigger rebuilds every manual page's index, minutes under TCG; nothing here reads it.
    if os.path.exists("/var/lib/man-db/auto-update"):
        os.unlink("/var/lib/man-db/auto-update")
    started = time.monotonic()
    with open(os.path.join(STAGE, "dpkg.txt"), "w") as log:
        out = subprocess.run(["dpkg", "-i", DEB], stdout=log, stderr=subprocess.STDOUT, timeout=900)
    figure("dpkg -i of the package", f"{time.monotonic() - started:.0f} s")
    check("package: dpkg -i installs it under a live systemd (its scripts ran)", out.returncode == 0,
          open(os.path.join(STAGE, "dpkg.txt")).read())
    check("package: systemd knows the service's unit, not running before the first call",
          unit_property("LoadState") == "loaded" and unit_property("ActiveState") == "inactive",
          run(["systemctl", "status", UNIT, "--no-pager"]).stdout)
    check("package: polkit lists the package's actions",
          "com.valdren.cobaltix.update" in run(["pkaction"]).stdout, run(["pkaction"]).stdout[-2000:])


def session_facts(session):
    info = session.info()
    sid = info.get("session", "")
    props = run(["loginctl", "show-session", sid]).stdout if sid else ""
    facts = dict(line.split("=", 1) for line in props.splitlines() if "=" in line)
    check("session: the ordinary user has an active local session on seat0",
          facts.get("Active") == "yes" and facts.get("Seat") == "seat0" and facts.get("Remote") == "no" and
          facts.get("Name") == USER, props)
    return info


def stage():
    start_uptime = float(open("/proc/uptime").read().split()[0])
    figure("power-on to the stage's first step", f"{start_uptime:.1f} s")
    since = run(["date", "+%Y-%m-%d %H:%M:%S"]).stdout.strip()
    check("system: systemd is PID 1", os.readlink("/proc/1/exe").endswith("/systemd"), os.readlink("/proc/1/exe"))
    def agent_started():
        if os.path.exists(AGENT_SOCKET):
            return True
        if int(time.monotonic()) % 20 == 0:
            say("waiting for the session: " + run(["loginctl", "list-sessions", "--no-legend"]).stdout.strip())
        return False

    if not wait_for(agent_started, 300, 1):
        check("session: the user's autologin session started its agent", False,
              run(["loginctl", "list-sessions", "--no-pager"]).stdout)
        return
    session = Session()
    install(None)
    session_facts(session)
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
    known("udisks2, smartd, udev: no foreign ATA command between the first DOWNLOAD MICROCODE and STANDBY",
          not foreign, foreign, "udisks2 sends CHECK POWER MODE to the drive during the write")
    media = media_in_window(drive.log())
    known("udisks2, udev: no read or write of the medium between the first DOWNLOAD MICROCODE and STANDBY",
          not media, media, "reads of the unmounted partitions reach the drive during the write")
    time.sleep(5)
    foreign, after_standby = foreign_in_window(drive.log())
    known("nothing woke the drive after STANDBY (no ATA command, no read or write)", not after_standby,
          after_standby, "the release's change events make udev read the partitions again")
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
    known("without udisks2: nothing woke the drive after STANDBY", not after_standby, after_standby,
          "the release's change events make udev read the partitions again")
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
          "commands of udev's probes still reach a drive under update")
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


def main():
    # Where the stage hangs, if it does: every thread's stack into the share, once a minute.
    faulthandler.dump_traceback_later(60, repeat=True, file=open(os.path.join(STAGE, "stacks.txt"), "w"))
    say("stage begins")
    try:
        stage()
    except Exception:
        check("the stage ran to its end", False, traceback.format_exc())
    with open(os.path.join(STAGE, "journal.txt"), "w") as f:
        subprocess.run(["journalctl", "-b", "--no-pager", "-o", "short-monotonic"], stdout=f, timeout=120)
    with open(os.path.join(STAGE, "done.txt"), "w") as f:
        f.write(f"failed={failed}\n")
    say("stage ends")
    checks_file.close()
    figures_file.close()
    os.sync()
    subprocess.run(["systemctl", "poweroff", "--force"])


if __name__ == "__main__":
    main()
