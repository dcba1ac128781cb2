"""What the booted stages' checks share, inside the booted guest (run as root by the stage's
own unit): the report (STAGE/checks.txt with one "PASS name" or "FAIL name" line per check,
STAGE/figures.txt, STAGE/progress.log), the ordinary user's session through
tests/kernel/session_agent.py, the user-space drive and its command log, the package's
install, and what is looked at from outside (the unit, mounts, holds, logind, the journal).

The stage script is started with the share's CONFIG.json as its one argument.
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
import zlib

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

def ask_json_line(path, request, who, timeout=None):
    """One request to a helper in the user's session (json_line_server.py); its answer, or
    RuntimeError naming who with the helper's error."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall((json.dumps(request) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    answer = json.loads(data)
    if "error" in answer:
        raise RuntimeError(f"{who}: {answer['error']}")
    return answer


class Session:
    """The agent in the user's login session: commands run there belong to that session."""

    def _ask(self, request):
        return ask_json_line(AGENT_SOCKET, request, "session agent")

    def info(self):
        return self._ask({"op": "session"})

    def start(self, argv, tty=False, env=None):
        return UserCommand(self, self._ask({"op": "start", "argv": argv, "tty": tty, "env": env or {}}))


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

    def kill(self, number=signal.SIGKILL):
        self.session._ask({"op": "signal", "id": self.id, "signal": number})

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
Serial=CXBOOT{zlib.crc32(name.encode()) % 1000000:06d}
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


def install():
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


def wait_for_session():
    """The user's autologin session and its agent: the Session, or None (reported) when the
    session never came up."""
    def agent_started():
        if os.path.exists(AGENT_SOCKET):
            return True
        if int(time.monotonic()) % 20 == 0:
            say("waiting for the session: " + run(["loginctl", "list-sessions", "--no-legend"]).stdout.strip())
        return False

    if not wait_for(agent_started, 300, 1):
        check("session: the user's autologin session started its agent", False,
              run(["loginctl", "list-sessions", "--no-pager"]).stdout)
        return None
    return Session()


def begin():
    """What every booted stage starts with: the time since power-on, systemd as PID 1, the
    user's session, the package installed. The Session, or None (reported) without one."""
    figure("power-on to the stage's first step", f"{float(open('/proc/uptime').read().split()[0]):.1f} s")
    check("system: systemd is PID 1", os.readlink("/proc/1/exe").endswith("/systemd"), os.readlink("/proc/1/exe"))
    session = wait_for_session()
    if session is None:
        return None
    install()
    session_facts(session)
    return session


def run_stage(stage):
    """Runs stage(), keeps the journal in the share, marks the end and powers the guest off."""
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

