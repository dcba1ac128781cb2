#!/usr/bin/python3
"""The booted stage's checks of the wizard, run as root inside the booted guest by its own unit.

The ordinary user, logged in on tty1, gets a desktop session: Xvfb, the session bus of the
user's systemd instance, the accessibility bus (at-spi-bus-launcher) and a polkit agent
registered for the session (session_polkit_agent.py), whose password prompt appears on a
terminal the stage holds where a desktop's agent shows its dialog. The installed wizard is
started from its menu entry's Exec line as that user, with no drive attached; the user-space
drive is plugged in, out and in again while it runs; the update is driven through the
accessibility tree alone (wizard_driver.py, running in the session), first with a wrong
password, then with the administrator's. Then the faults: the drive unplugged and the wizard
closed during the write, and the wizard started again after an update. booted_checks.py
keeps the report.

  booted_wizard_guest.py CONFIG.json     (written by booted_stage.py into the share)
"""

import os
import pwd
import re
import shlex
import signal
import subprocess
import threading
import time

from booted_checks import (ADMIN_PASSWORD, CONFIG, DAEMON, JOURNAL_SUCCEEDED, PARTITIONS, STAGE, STANDBY, UNIT, USER,
                           ask_json_line, begin, check, cli, Drive, drive_file, figure, first_download_seen, held,
                           history_records, inhibitors, journal_entries, json_of, mounted, run, run_stage, say,
                           unit_property, wait_for)

DISPLAY = ":7"
DRIVER_SOCKET = "/tmp/cobaltix-wizard-driver.sock"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
DESKTOP_ENTRY = "/usr/share/applications/cobaltix.desktop"
GUEST = os.path.dirname(os.path.abspath(__file__))
IDLE_SECONDS = 60
SLOW = "SegmentDelayMs=400\n"

# The wizard's texts as its string table gives them (English), and the names it presses by.
NO_DEVICE = "A target storage device not recognized."
NEEDS_ADMIN = "Requires administrative privileges for start."
UNEXPECTED = "Unexpected error has occurred."
LATEST = "This device has been updated to the latest firmware."
SUCCEEDED = "The firmware update successfully completed."
NEXT, START, OK, ACK = "Next", "Start", "OK", "Acknowledged"


# ---- the desktop session ----------------------------------------------------------------

class Driver:
    """wizard_driver.py in the user's session: the accessibility tree of one program."""

    def __init__(self, pid):
        self.pid = pid

    def ask(self, request, timeout=None):
        request = dict(request, pid=self.pid)
        # The driver waits up to the request's own time-out before it answers.
        return ask_json_line(DRIVER_SOCKET, request, "wizard driver",
                             timeout if timeout is not None else request.get("timeout", 30) + 60)

    def wait(self, wanted, timeout=30):
        """(monotonic time, [role, name]) of the first showing object matching one of wanted,
        or (time, None)."""
        answer = self.ask({"op": "wait", "any": wanted, "timeout": timeout})
        return answer["t"], answer["match"]

    def showing(self):
        return self.ask({"op": "showing"})["nodes"]

    def press(self, role, name, timeout=30):
        return self.ask({"op": "press", "role": role, "name": name, "timeout": timeout})

    def tick(self, name):
        return self.ask({"op": "tick", "name": name})["ticked"]

    def progress(self):
        return self.ask({"op": "progress"})["values"]

    def texts(self):
        return [name for _, name, _, _ in self.showing()]


class Desktop:
    """The user's desktop session: display, session bus, accessibility bus, polkit's agent,
    and the accessibility reader."""

    def __init__(self, session):
        self.session = session
        self.uid = pwd.getpwnam(USER).pw_uid
        self.bus = f"/run/user/{self.uid}/bus"
        self.env = {"DISPLAY": DISPLAY, "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.bus}",
                    "XDG_RUNTIME_DIR": f"/run/user/{self.uid}"}
        self.ok = False
        # logind started the user's systemd instance for the session; its dbus.socket is the bus.
        bus = wait_for(lambda: os.path.exists(self.bus), 120, 0.5)
        check("desktop: the user's session bus (the user's systemd instance) is there", bus,
              run(["systemctl", "status", f"user@{self.uid}.service", "--no-pager"]).stdout)
        self.xvfb = session.start(["Xvfb", DISPLAY, "-screen", "0", "1024x768x24", "-nolisten", "tcp"])
        display = wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{DISPLAY[1:]}"), 60, 0.2)
        check("desktop: Xvfb runs as the user", display and self.uid_of(self.xvfb.pid) == self.uid,
              self.xvfb.read())
        self.launcher = session.start([BUS_LAUNCHER, "--launch-immediately"], env=self.env)
        a11y = wait_for(lambda: self.user_run(["dbus-send", "--session", "--print-reply=literal",
                                               "--dest=org.a11y.Bus", "/org/a11y/bus",
                                               "org.a11y.Bus.GetAddress"])["exit"] == 0, 60, 1)
        check("desktop: the accessibility bus answers on the user's session bus", a11y, self.launcher.read())
        # A desktop's agent registers for the whole session, so that polkit asks it for any
        # program there (pkttyagent registers for one process only).
        since = run(["date", "+%Y-%m-%d %H:%M:%S"]).stdout.strip()
        self.agent = session.start(["/usr/bin/python3", os.path.join(GUEST, "session_polkit_agent.py")], tty=True,
                                   env=self.env)
        sid = session.info().get("session", "")
        registered = wait_for(lambda: f"Registered Authentication Agent for unix-session:{sid}" in run(
            ["journalctl", "-u", "polkit.service", "--since", since, "--no-pager"]).stdout, 60, 1)
        check("desktop: polkit's agent registered for the user's session", registered,
              [self.agent.read(), run(["journalctl", "-u", "polkit.service", "--since", since,
                                       "--no-pager"]).stdout[-2000:]])
        self.driver = session.start(["/usr/bin/python3", os.path.join(GUEST, "wizard_driver.py"), DRIVER_SOCKET],
                                    env=self.env)
        driver = wait_for(lambda: os.path.exists(DRIVER_SOCKET), 60, 0.2)
        check("desktop: the accessibility reader runs in the session", driver, self.driver.read())
        self.ok = bool(bus and display and a11y and registered and driver)

    def user_run(self, argv, timeout=60):
        return self.session.start(argv, env=self.env).wait(timeout)

    @staticmethod
    def uid_of(pid):
        try:
            status = open(f"/proc/{pid}/status").read()
        except OSError:
            return None
        return int(re.search(r"^Uid:\s*(\d+)", status, re.M).group(1))

    def answer_polkit(self, password, timeout=120):
        """Types password at polkit's next prompt; False when none came."""
        before = self.agent.answered
        return self.agent.answer([password], timeout) > before

    def polkit_text(self):
        return self.agent.read()["tty"]


def menu_command():
    """The installed menu entry's Exec line, as a desktop would run it (field codes dropped)."""
    exec_line = next(line.split("=", 1)[1] for line in open(DESKTOP_ENTRY) if line.startswith("Exec="))
    return [arg for arg in shlex.split(exec_line) if not re.fullmatch(r"%[a-zA-Z]", arg)]


class Wizard:
    """The installed wizard, started from its menu entry as the user, with accessibility on."""

    QT_ENV = {"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"}

    count = 0

    def __init__(self, desktop, argv=None):
        Wizard.count += 1
        self.log_path = os.path.join(STAGE, f"wizard-{Wizard.count}.log")
        self.desktop = desktop
        self.started = time.monotonic()
        self.command = desktop.session.start(argv or menu_command(), env=dict(desktop.env, **self.QT_ENV))
        self.pid = self.command.pid
        self.driver = Driver(self.pid)

    def running(self):
        return self.command.read()["exit"] is None

    def end(self, number=signal.SIGTERM):
        if self.running():
            self.command.kill(number)
        return self.finished(30)

    def finished(self, timeout):
        """Waits for the program's end; what it printed is kept in the share."""
        result = self.command.wait(timeout)
        with open(self.log_path, "w") as f:
            f.write(f"argv {self.command.id}, exit {result['exit']}\n--- stdout\n{result['stdout']}\n"
                    f"--- stderr\n{result['stderr']}\n")
        return result

    def message(self, text, timeout):
        """The message box whose text holds text, or None."""
        _, match = self.driver.wait([["", text]], timeout)
        return match[1] if match else None

    def to_update(self, from_home=True):
        """Next, the tick, Start, the question's tick and OK: the steps a user takes to the write
        (from the confirmation page, after a refusal, without Next)."""
        d = self.driver
        if from_home:
            d.press("push button", NEXT)
        d.wait([["check box", ACK]], 60)
        d.tick(ACK)
        d.press("push button", START)
        # The question brings a box of its own: OK is enabled once it is ticked.
        wait_for(lambda: sum(1 for role, name, _, _ in d.showing() if role == "check box" and name == ACK) >= 2, 60)
        d.tick(ACK)
        wait_for(lambda: any(role == "push button" and name == OK and enabled
                             for role, name, _, enabled in d.showing()), 30)
        d.press("push button", OK)


def cpu_ticks(pid):
    try:
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return int(fields[11]) + int(fields[12])  # utime, stime


def cpu_while_idle(wizard, seconds):
    """CPU seconds of the wizard, cobaltixd and polkitd over seconds of doing nothing; a
    process that starts meanwhile counts from its start."""
    hz = os.sysconf("SC_CLK_TCK")

    def sample():
        pids = {"cobaltix": wizard.pid, "cobaltixd": int(unit_property("MainPID") or 0),
                "polkitd": int(unit_property("MainPID", "polkit.service") or 0)}
        return {(name, pid): cpu_ticks(pid) for name, pid in pids.items() if pid > 0 and cpu_ticks(pid) is not None}

    first = sample()
    last = dict(first)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(1)
        last.update(sample())
    spent = {}
    for (name, pid), ticks in last.items():
        spent[name] = spent.get(name, 0) + (ticks - first.get((name, pid), 0)) / hz
    return spent


def cobaltix_processes():
    """(pid, exe, uid) of every process running a program of the package."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        # The package's programs (not the stage's own drive), and pkexec.
        if exe.startswith(("/usr/lib/cobaltix/", "/usr/bin/cobaltix")) or os.path.basename(exe) == "pkexec":
            found.append((int(entry), exe, Desktop.uid_of(entry)))
    return found


def kernel_add_time(monitor_path, disk):
    """CLOCK_MONOTONIC time of the kernel's add event for the whole disk, from udevadm monitor."""
    pattern = re.compile(rf"^KERNEL\[(\d+\.\d+)\]\s+add\s+\S*/block/{disk} \(block\)")
    for line in open(monitor_path, errors="replace"):
        m = pattern.match(line)
        if m:
            return float(m.group(1))
    return None


def c_bytes(text):
    """The bytes of a string as strace prints it (C escapes)."""
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1")


def listed_by_service(strace_path, since_realtime):
    """CLOCK_REALTIME of the first answer from the service that listed a drive, from strace's
    record of the wizard: the bus connection is the one its calls to /com/valdren/... went
    out on, and a list with a drive is a method return of more than 100 bytes of body."""
    call = re.compile(r'^\d+\s+(\d+):(\d+):(\d+\.\d+) sendmsg\((\d+),.*/com/val')
    answer = re.compile(r'^\d+\s+(\d+):(\d+):(\d+\.\d+) recvmsg\((\d+), \{msg_name=NULL.*?iov_base="((?:[^"\\]|\\.)*)"')
    day = since_realtime - since_realtime % 86400
    buses = set()
    try:
        lines = open(strace_path, errors="replace").read().splitlines()
    except OSError:
        return None
    for line in lines:
        m = call.match(line)
        if m:
            buses.add(m.group(4))
            continue
        m = answer.match(line)
        if not m or m.group(4) not in buses:
            continue
        head = c_bytes(m.group(5))[:8]
        if len(head) < 8 or head[0:1] != b"l" or head[1] != 2:
            continue
        when = day + int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
        if when >= since_realtime and int.from_bytes(head[4:8], "little") > 100:
            return when
    return None


def plug(desktop, wizard, name, text, unlike):
    """Attaches a drive while the wizard runs: (drive, seconds from the kernel's event to the
    drive's name in the wizard's list as a screen reader reads it, seconds to the service's
    answer that listed it, the name)."""
    monitor_path = os.path.join(STAGE, f"udev-{name}.txt")
    monitor = subprocess.Popen(["udevadm", "monitor", "--kernel", "--udev", "--subsystem-match=block"],
                               stdout=open(monitor_path, "w"), stderr=subprocess.DEVNULL)
    time.sleep(1)
    seen = {}

    def watch():
        try:
            seen["answer"] = wizard.driver.ask({"op": "combo", "timeout": 90, "unlike": unlike})
        except Exception as e:
            seen["error"] = repr(e)

    watcher = threading.Thread(target=watch, daemon=True)
    # What the wizard hears and asks meanwhile (netlink events, bus calls), kept in the share.
    tracer = subprocess.Popen(["strace", "-f", "-tt", "-e", "trace=recvmsg,recvfrom,sendmsg", "-o",
                               os.path.join(STAGE, f"strace-{name}.txt"), "-p", str(wizard.pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    watcher.start()
    drive = Drive(name, text)
    watcher.join(120)
    tracer.send_signal(signal.SIGINT)
    monitor.terminate()
    tracer.wait(30)
    answer = seen.get("answer") or {}
    added = kernel_add_time(monitor_path, drive.disk) if drive.disk else None
    delay = answer["t"] - added if answer.get("match") and added is not None else None
    # strace stamps wall-clock time, udev monotonic time.
    offset = time.time() - time.monotonic()
    listed = listed_by_service(os.path.join(STAGE, f"strace-{name}.txt"), added + offset) if added else None
    service_delay = listed - offset - added if listed is not None else None
    say(f"plug {name}: {seen}, kernel add at {added}, listed by the service after {service_delay}")
    return drive, delay, service_delay, answer.get("match")


def no_drive_page(wizard, timeout):
    _, match = wizard.driver.wait([["label", NO_DEVICE]], timeout)
    return match is not None


def home_page(wizard, timeout):
    _, match = wizard.driver.wait([["push button", NEXT]], timeout)
    return match is not None


def released(disk):
    return not mounted(disk) and not any(held(disk, n) for n in PARTITIONS if os.path.exists(f"/dev/{disk}{n}"))


# ---- the stage -------------------------------------------------------------------------

def start_figures(desktop):
    """The wizard's start to its first page, against a bare Qt window started the same way."""
    bare = CONFIG.get("bareWindow")
    times = {}
    if bare:
        for attempt in ("warm-up", "bare"):
            window = Wizard(desktop, [bare])
            t, match = window.driver.wait([["push button", "Bare"]], 120)
            if match and attempt == "bare":
                times["bare"] = t - window.started
            window.end()
    wizard = Wizard(desktop)
    t, match = wizard.driver.wait([["label", NO_DEVICE]], 120)
    if match:
        times["wizard"] = t - wizard.started
    return wizard, times


def stage():
    session = begin()
    if session is None:
        return
    run(["modprobe", "-a", "dummy_hcd", "libcomposite", "usb_f_fs"])
    desktop = Desktop(session)
    if not desktop.ok:
        return

    # Started from the menu entry with no drive: the no-drive page.
    wizard, times = start_figures(desktop)
    check("wizard: started from the menu entry's Exec line, it shows the no-drive page", "wizard" in times,
          {"exec": menu_command(), "wizard": wizard.command.read()})
    check("wizard: runs with the user's uid", Desktop.uid_of(wizard.pid) == desktop.uid, wizard.pid)
    if "wizard" not in times:
        return
    figure("wizard's start to its first page", f"{times['wizard'] * 1000:.0f} ms")
    if "bare" in times:
        figure("a bare Qt window's start to its first showing", f"{times['bare'] * 1000:.0f} ms")
        figure("wizard / bare Qt window", f"{times['wizard'] / times['bare']:.2f}x")

    # Hot-plug: in, out, in again, while the wizard runs.
    drive, delay, service_delay, name = plug(desktop, wizard, "plug", drive_file("plug", extra=SLOW), [NO_DEVICE])
    check("hot-plug: the drive appears in the wizard's list through udev, without a restart",
          name is not None and home_page(wizard, 30), {"name": name, "showing": wizard.driver.texts()})
    if service_delay is not None:
        figure("kernel's disk event to the service's list with the drive, in the wizard",
               f"{service_delay * 1000:.0f} ms (goal under 1 s)")
    if delay is not None:
        figure("kernel's disk event to the drive's name read through AT-SPI", f"{delay * 1000:.0f} ms")
    drive.mount()
    drive.stop()
    check("hot-plug: unplugged, the wizard is back on the no-drive page", no_drive_page(wizard, 60),
          wizard.driver.texts())
    drive, delay, service_delay, name = plug(desktop, wizard, "update", drive_file("update", extra=SLOW), [NO_DEVICE])
    check("hot-plug: plugged in again, the drive is listed again", name is not None and home_page(wizard, 30),
          {"name": name, "showing": wizard.driver.texts()})
    if service_delay is not None:
        figure("again: kernel's disk event to the service's list with the drive", f"{service_delay * 1000:.0f} ms")
    if delay is not None:
        figure("again: kernel's disk event to the drive's name read through AT-SPI", f"{delay * 1000:.0f} ms")
    drive.mount()
    scan = json_of(desktop.user_run(cli("scan", "--json"))["stdout"]).get("devices", [])
    listed = wait_for(lambda: [d.get("displayName") for d in scan] == [wizard.driver.ask({"op": "combo"})["match"]],
                      30, 1)
    check("hot-plug: the wizard's list names the drive as the service lists it (with its mounted volumes)",
          listed, {"scan": scan, "showing": wizard.driver.texts()})

    # Idle on the home page with the drive attached.
    spent = cpu_while_idle(wizard, IDLE_SECONDS)
    total = sum(spent.values())
    figure(f"CPU time over {IDLE_SECONDS} s idle on the home page",
           ", ".join(f"{k} {v * 1000:.0f} ms" for k, v in sorted(spent.items())) +
           f"; together {total / IDLE_SECONDS * 100:.2f} % of one core (goal under 1 %)")
    check("idle: the wizard still shows the home page after a minute", home_page(wizard, 10), wizard.driver.texts())
    # What the idle wizard spends its time on, for whoever reads the figure.
    with open(os.path.join(STAGE, "idle-strace.txt"), "w") as f:
        subprocess.run(["timeout", "-s", "INT", "15", "strace", "-c", "-f", "-p", str(wizard.pid)],
                       stdout=f, stderr=subprocess.STDOUT)

    # The update through the accessibility tree: a wrong password first.
    history_before = len(history_records())
    since = run(["date", "+%Y-%m-%d %H:%M:%S"]).stdout.strip()
    wizard.to_update()
    asked = desktop.answer_polkit("wrong-password")
    mark = len(drive.log())
    shown = wizard.message(NEEDS_ADMIN, 120)
    check("wrong password: polkit's agent asked, as the administrator, for the wizard's update",
          asked and f"Authenticating as: {CONFIG['admin']}" in desktop.polkit_text(), desktop.polkit_text()[-1500:])
    check("wrong password: the wizard shows the administrator message", shown is not None, wizard.driver.texts())
    check("wrong password: nothing written (no ATA command after the prompt, no history)",
          not [c for c in drive.log()[mark:] if c.ata] and len(history_records()) == history_before,
          [repr(c) for c in drive.log()[mark:]])
    wizard.driver.press("push button", OK)

    # The administrator's password: the whole update, from the confirmation page it went back to.
    wizard.to_update(from_home=False)
    asked = desktop.answer_polkit(ADMIN_PASSWORD)
    during = {}
    if first_download_seen(drive):
        during["progress"] = [wizard.driver.progress()]
        during["processes"] = cobaltix_processes()
        during["inhibitors"] = inhibitors()
        during["mounted"] = mounted(drive.disk)
        time.sleep(3)
        during["progress"].append(wizard.driver.progress())
    message = wizard.message(SUCCEEDED, 600)
    check("update: the password typed into polkit's agent starts the write", asked and bool(during), during)
    values = [v[0] for v in during.get("progress", []) if v]
    check("update: the progress page moves during the write", len(values) == 2 and values[1] > values[0], during)
    processes = during.get("processes", [])
    check("update: the wizard runs as the user, only cobaltixd as root, no pkexec",
          any(exe == DAEMON and uid == 0 for _, exe, uid in processes) and
          all(uid == desktop.uid for _, exe, uid in processes if exe != DAEMON) and
          not any(os.path.basename(exe) == "pkexec" for _, exe, _ in processes) and
          any(pid == wizard.pid for pid, _, _ in processes), processes)
    check("update: volumes unmounted and the inhibitor held during the write",
          not during.get("mounted") and "Cobaltix" in during.get("inhibitors", ""), during)
    check("update: the final message gives the new revision (0105) on the accessibility tree",
          message is not None and "FW Version: 0105" in message, {"message": message, "showing": wizard.driver.texts()})
    wizard.driver.press("push button", OK)
    ended = wizard.finished(60)
    check("update: OK ends the wizard (exit 0)", ended["exit"] == 0, ended)
    records = history_records()
    check("update: history.jsonl and the journal hold the update",
          len(records) == history_before + 1 and records[-1].get("revisionAfter") == "0105" and
          any(e.get("COBALTIX_REVISION_AFTER") == "0105" for e in journal_entries(JOURNAL_SUCCEEDED, since)),
          records[-1:])
    check("update: every partition free again, no inhibitor", released(drive.disk) and "Cobaltix" not in inhibitors(),
          {"mounted": mounted(drive.disk), "inhibitors": inhibitors()})

    # Started again after the update: the drive is listed, and found at the latest revision.
    wizard = Wizard(desktop)
    listed = home_page(wizard, 120)
    if listed:
        wizard.driver.press("push button", NEXT)
    latest = wizard.message(LATEST, 120) if listed else None
    check("restart after the update: the drive is listed, at its new revision (nothing to update)",
          listed and latest is not None, wizard.driver.texts() if wizard.running() else wizard.command.read())
    if latest is not None:
        wizard.driver.press("push button", OK)
    wizard.end()
    drive.stop()

    # Unplugged during the write.
    drive = Drive("unplug", drive_file("unplug", extra=SLOW + "DetachAfterSegment=3\n"))
    drive.mount()
    disk = drive.disk
    wizard = Wizard(desktop)
    if home_page(wizard, 120):
        wizard.to_update()
        desktop.answer_polkit(ADMIN_PASSWORD)
    message = wizard.message(UNEXPECTED, 600)
    run(["udevadm", "settle"])
    check("unplug mid-write: the wizard shows the designed message", message is not None, wizard.driver.texts())
    check("unplug mid-write: the service released everything (nothing mounted, no inhibitor)",
          not mounted(disk) and "Cobaltix" not in inhibitors(), {"mounted": mounted(disk), "inhibitors": inhibitors()})
    answered = desktop.user_run(cli("scan", "--json"))
    check("unplug mid-write: the service answers the next call", answered["exit"] == 0, answered)
    if message is not None:
        wizard.driver.press("push button", OK)
    wizard.end()
    drive.stop()

    # The wizard closed during the write: the service finishes, keeps the history, releases.
    drive = Drive("close", drive_file("close", extra=SLOW))
    drive.mount()
    history_before = len(history_records())
    wizard = Wizard(desktop)
    if home_page(wizard, 120):
        wizard.to_update()
        desktop.answer_polkit(ADMIN_PASSWORD)
    closed = None
    if first_download_seen(drive):
        closed = wizard.end(signal.SIGTERM)
    finished = wait_for(lambda: len(history_records()) > history_before, 300, 0.5)
    records = history_records()
    check("wizard closed mid-write: the service finishes the run and writes the history",
          closed is not None and bool(finished) and records[-1].get("outcome") == "updated" and
          any(c.opcode == STANDBY for c in drive.log() if c.ata), {"closed": closed, "records": records[-1:]})
    check("wizard closed mid-write: volumes released, inhibitor gone",
          wait_for(lambda: released(drive.disk) and "Cobaltix" not in inhibitors(), 30, 0.5),
          {"mounted": mounted(drive.disk), "inhibitors": inhibitors()})
    drive.stop()
    check("afterwards: the service's unit is still healthy", unit_property("Result") == "success",
          run(["systemctl", "status", UNIT, "--no-pager"]).stdout)


if __name__ == "__main__":
    run_stage(stage)
