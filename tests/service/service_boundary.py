#!/usr/bin/python3
"""The boundary between the unprivileged front ends and cobaltixd, on a private system bus.

The bus loads the real bus policy file; polkit and logind are python3-dbusmock's templates
(polkit's extended by polkitd_held.py, which can hold checks as an agent that never answers
does); the service runs on the simulated drive layer (--simulation), whose command log shows
every command block, unmount and hold. Callers other than root run bus_client.py under
setpriv. Usage:
  service_boundary.py --daemon cobaltixd --cli cobaltix-cli --policy com.valdren.Cobaltix1.conf
                      --simulation demo.ini --interface com.valdren.Cobaltix1.xml
Exits 77 (skipped) when dbus-daemon or python3-dbusmock are missing, outside CI.
"""
import argparse
import hashlib
import json
import os
import pathlib
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

SKIP = 77
SERVICE = "com.valdren.Cobaltix1"
PATH = "/com/valdren/Cobaltix1"
ERROR = "com.valdren.Cobaltix1.Error."
ACTION_LIST = "com.valdren.cobaltix.list-drives"
ACTION_UPDATE = "com.valdren.cobaltix.update"
ACTION_IDENTIFY = "com.valdren.cobaltix.identify"
ACTION_HISTORY = "com.valdren.cobaltix.history"
POLKIT = ("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority")
HERE = pathlib.Path(__file__).resolve().parent
POLKIT_TEMPLATE = HERE / "polkitd_held.py"
SYSTEMD_TEMPLATE = HERE / "systemd_transient.py"
SYSTEMD = ("org.freedesktop.systemd1", "/org/freedesktop/systemd1")
BUS_CLIENT = HERE / "bus_client.py"
NOBODY = 65534
# A second user: the bus answers only users it can look up, so one of the base system's.
OTHER_USER = pwd.getpwnam("daemon").pw_uid
LOGIN1 = ("org.freedesktop.login1", "/org/freedesktop/login1")
MOCK = "org.freedesktop.DBus.Mock"

# Only the mocks' names may be owned besides what the real policy file allows, as on a
# system bus, where the default is that nobody owns anything.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <allow own="org.freedesktop.PolicyKit1"/>
    <allow own="org.freedesktop.login1"/>
    <allow own="org.freedesktop.systemd1"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
  <policy user="root">
    <allow send_destination="*"/>
  </policy>
  <include>{policy}</include>
</busconfig>
"""

ARGS = None


def in_ci():
    return os.environ.get("CI") == "true"


def wait_for(predicate, timeout=10.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class PrivateBus:
    """dbus-daemon with the test configuration, the two mocks, and the service."""

    def __init__(self, workdir, segment_delay_ms=0):
        self.dir = pathlib.Path(workdir)
        self.dir.chmod(0o755)
        self.socket = self.dir / "system_bus_socket"
        config = self.dir / "bus.conf"
        config.write_text(BUS_CONFIG.format(socket=self.socket, policy=os.path.abspath(ARGS.policy)))
        self.address = "unix:path=%s" % self.socket
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.processes = []
        self.bus_daemon = self.spawn(["dbus-daemon", "--config-file", str(config), "--nofork", "--nopidfile"])
        if not wait_for(self.socket.exists):
            raise RuntimeError("the private bus did not start")
        self.polkit = self.spawn(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                  str(POLKIT_TEMPLATE)])
        self.logind = self.spawn(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"])
        import dbus
        self.dbus = dbus
        self.connection = dbus.bus.BusConnection(self.address)
        for name in (POLKIT[0], LOGIN1[0]):
            if not wait_for(lambda: self.connection.name_has_owner(name)):
                raise RuntimeError(name + " did not start")
        self.simulation = self.dir / "simulation.ini"
        text = pathlib.Path(ARGS.simulation).read_text()
        if segment_delay_ms:
            text = text.replace("ImageBlocks=512", "ImageBlocks=512\nSegmentDelayMs=%d" % segment_delay_ms, 1)
        self.simulation.write_text(text)
        self.log = self.dir / "simulation.log"
        self.history = self.dir / "history.jsonl"
        self.service = None

    def spawn(self, argv, env=None):
        errors = open(self.dir / ("stderr-%d.txt" % len(self.processes)), "wb")
        process = subprocess.Popen(argv, env=env or self.env, stdout=subprocess.DEVNULL, stderr=errors)
        errors.close()
        process.errors = pathlib.Path(errors.name)
        self.processes.append(process)
        return process

    def start_service(self, *extra):
        env = dict(self.env, COBALTIX_SIMULATION_LOG=str(self.log))
        self.service = self.spawn([ARGS.daemon, "--simulation", str(self.simulation), "--history",
                                   str(self.history), *extra], env=env)
        if not wait_for(lambda: self.connection.name_has_owner(SERVICE)):
            raise RuntimeError("cobaltixd did not take its name: %s" % self.service.errors.read_text())

    def allow(self, *actions):
        self.mock(POLKIT).SetAllowed(self.dbus.Array(actions, signature="s"))

    def mock(self, which):
        return self.dbus.Interface(self.connection.get_object(*which), MOCK)

    def proxy(self):
        return self.dbus.Interface(self.connection.get_object(SERVICE, PATH), SERVICE)

    def prop(self, name):
        return self.connection.get_object(SERVICE, PATH).Get(SERVICE, name,
                                                            dbus_interface="org.freedesktop.DBus.Properties")

    def inhibitors(self):
        return list(self.dbus.Interface(self.connection.get_object(*LOGIN1),
                                        "org.freedesktop.login1.Manager").ListInhibitors())

    def checks(self):
        """How many CheckAuthorization calls polkit had."""
        return int(self.mock(POLKIT).CheckCount())

    def held(self):
        return int(self.mock(POLKIT).HeldCount())

    def polkit_checks(self):
        """What each CheckAuthorization came with: [{"action", "flags", "details"}], oldest first."""
        return json.loads(str(self.mock(POLKIT).Checks()))

    def service_status(self, field):
        """A figure of the service's /proc/PID/status in kB (VmRSS)."""
        for line in pathlib.Path("/proc/%d/status" % self.service.pid).read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
        raise KeyError(field)

    def service_sanitized(self):
        """AddressSanitizer is in the service: freed memory waits in its quarantine, so RSS
        tells nothing of what the service keeps (its leak check at exit does)."""
        return os.environ.get("COBALTIX_SANITIZED") == "1" or \
            "libasan" in pathlib.Path("/proc/%d/maps" % self.service.pid).read_text()

    def service_fds(self):
        return len(os.listdir("/proc/%d/fd" % self.service.pid))

    def log_lines(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


class BusClient:
    """bus_client.py as another user, on the private bus: one JSON command, one JSON answer."""

    def __init__(self, bus, uid=NOBODY, pass_fds=()):
        # The source goes on the command line: the other user may not be able to enter the checkout.
        self.process = subprocess.Popen(
            ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", "/usr/bin/python3", "-c",
             BUS_CLIENT.read_text(), bus.address], env=bus.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            bufsize=1, pass_fds=pass_fds)

    def do(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        if "exception" in answer:
            raise RuntimeError("bus_client.py: " + answer["exception"])
        return answer

    def call(self, method, sig="", *args, conn=0, timeout=60, interactive=True):
        return self.do(op="call", conn=conn, method=method, sig=sig, args=list(args), timeout=timeout,
                       interactive=interactive)

    def error(self, method, sig="", *args, conn=0):
        """The D-Bus error name of the call, or None when it was answered."""
        return self.call(method, sig, *args, conn=conn).get("error")

    def json(self, method, sig="", *args, conn=0):
        answer = self.call(method, sig, *args, conn=conn)
        if "error" in answer:
            raise AssertionError("%s: %s" % (method, answer))
        return json.loads(answer["reply"][0])

    def close(self):
        """Leaves the bus: every connection ends with the process."""
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(30)
        self.process.stdout.close()


def cobaltix_processes():
    """The user ids of every Cobaltix program this test started (directly or below), by its
    name. Programs of other tests running at the same time are not this test's to judge."""
    parents, seen = {}, {}
    for entry in pathlib.Path("/proc").iterdir():
        try:
            # The parent is the second field after the name, which may hold blanks.
            parents[int(entry.name)] = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue

    def mine(pid):
        while pid > 1:
            pid = parents.get(pid, 0)
            if pid == os.getpid():
                return True
        return False

    for pid in parents:
        entry = pathlib.Path("/proc", str(pid))
        try:
            name = (entry / "comm").read_text().strip()
            uids = [line for line in (entry / "status").read_text().splitlines() if line.startswith("Uid:")]
        except OSError:
            continue
        if name.startswith("cobaltix") and uids and mine(pid):
            seen.setdefault(name, set()).update(int(uid) for uid in uids[0].split()[1:])
    return seen


def settled_lines(path, quiet=0.3, timeout=10.0):
    """The lines of a recording once its writer has caught up: recording lines reach the file
    from a queue of their own, a moment after the step that made them was answered."""
    path = pathlib.Path(path)
    end = time.monotonic() + timeout
    lines = path.read_text().splitlines()
    while time.monotonic() < end:
        time.sleep(quiet)
        now = path.read_text().splitlines()
        if now == lines:
            break
        lines = now
    return lines


def command_of(line):
    """The ATA command of a command block in the simulation log: IDENTIFY EC, DOWNLOAD 92."""
    fields = line.split("\t")
    if len(fields) < 2:
        return None
    block = fields[1].split()
    # ATA PASS-THROUGH(12) carries the command in byte 9, (16) in byte 14.
    index = {"A1": 9, "85": 14}.get(block[0] if block else "")
    return block[index] if index is not None and index < len(block) else None


def volume_steps(lines, operation):
    return [line for line in lines if line.endswith("\t" + operation)]


class ServiceTest(unittest.TestCase):
    SEGMENT_DELAY_MS = 0
    SERVICE_ARGS = ()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cobaltixd-test-")
        self.bus = PrivateBus(self.tmp, self.SEGMENT_DELAY_MS)
        self.bus.start_service(*self.SERVICE_ARGS)

    def tearDown(self):
        self.bus.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def drive_and_image(self):
        """The demo drive's id and its image's digest, asked with list and check allowed."""
        self.bus.allow(ACTION_LIST)
        listed = json.loads(self.bus.proxy().ListDrives())
        self.assertEqual(len(listed["drives"]), 1, listed)
        drive = listed["drives"][0]["id"]
        check = json.loads(self.bus.proxy().CheckDrive(drive))
        self.assertEqual(check["outcome"], "available", check)
        return drive, check["imageSha256"]

    def call_error(self, call):
        try:
            call()
        except self.bus.dbus.exceptions.DBusException as error:
            return error.get_dbus_name()
        return None

    def client(self, uid=NOBODY, pass_fds=()):
        """A caller running as uid, gone (its connections closed) at the test's end."""
        client = BusClient(self.bus, uid, pass_fds)
        self.addCleanup(client.close)
        return client

    def writable_file(self, name):
        """A regular file any caller may open for writing."""
        path = self.bus.dir / name
        path.touch()
        path.chmod(0o666)
        return str(path)


class MethodsHonourPolkit(ServiceTest):
    """{allowed, refused} × every method, for a caller other than root: a refusal is the D-Bus
    error, and no device step. Root is never asked about."""

    def methods(self, drive, sha):
        recording = self.writable_file("recording.jsonl")
        return [
            ("ListDrives", ACTION_LIST, ("ListDrives", "")),
            ("CheckDrive", ACTION_LIST, ("CheckDrive", "s", drive)),
            ("UpdateDrive", ACTION_UPDATE, ("UpdateDrive", "ss", drive, sha)),
            ("ReadHistory", ACTION_HISTORY, ("ReadHistory", "")),
            ("IdentifyDisk", ACTION_IDENTIFY, ("IdentifyDisk", "s", "/dev/sdb")),
            ("RecordInto", ACTION_LIST, ("RecordInto", "hb", {"open": recording}, False)),
        ]

    def test_refused_and_allowed(self):
        drive, sha = self.drive_and_image()
        caller = self.client()
        for name, action, call in self.methods(drive, sha):
            with self.subTest(method=name, allowed=False):
                self.bus.allow()
                before = len(self.bus.log_lines())
                self.assertEqual(caller.call(*call).get("error"), ERROR + "NotAuthorized")
                self.assertEqual(self.bus.log_lines()[before:], [], "a refused call reached the drives")
            with self.subTest(method=name, allowed=True):
                self.bus.allow(action)
                before = len(self.bus.log_lines())
                answer = caller.call(*call, timeout=120)
                self.assertNotIn("error", answer)
                if name == "RecordInto":
                    self.assertEqual(answer["reply"], [])
                    continue
                document = json.loads(answer["reply"][0])
                self.assertIsInstance(document, dict)
                if name == "UpdateDrive":
                    self.assertEqual(document["outcome"], "updated", document)
                    new = self.bus.log_lines()[before:]
                    self.assertTrue(volume_steps(new, "UNMOUNT") and volume_steps(new, "HOLD"), new)
                if name == "IdentifyDisk":
                    self.assertEqual(document["status"], 0, document)

    def test_root_is_never_asked(self):
        """polkit allows root everything: root is answered while polkit refuses or hangs."""
        self.bus.allow()
        self.bus.mock(POLKIT).SimulateHang(True)
        before = self.bus.checks()
        listed = json.loads(self.bus.proxy().ListDrives(timeout=10))
        self.assertEqual(len(listed["drives"]), 1, listed)
        self.assertEqual(self.bus.checks(), before)

    def test_serials_are_hashed_for_callers_other_than_root(self):
        drive, _ = self.drive_and_image()
        as_root = json.loads(self.bus.proxy().ListDrives())["drives"][0]["serial"]
        script = ("import dbus,json;b=dbus.bus.BusConnection(%r);"
                  "p=dbus.Interface(b.get_object(%r,%r),%r);print(json.loads(p.ListDrives())['drives'][0]['serial'])"
                  % (self.bus.address, SERVICE, PATH, SERVICE))
        other = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                                "-c", script], env=self.bus.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(other.returncode, 0, other.stderr)
        self.assertNotEqual(other.stdout.strip(), as_root)
        self.assertTrue(other.stdout.strip().startswith("H"), other.stdout)

    def test_only_root_owns_the_name(self):
        script = ("import dbus,sys;b=dbus.bus.BusConnection(%r);"
                  "sys.exit(0 if b.request_name('com.valdren.Cobaltix1') else 1)" % self.bus.address)
        other = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                                "-c", script], env=self.bus.env, capture_output=True, text=True, timeout=30)
        self.assertNotEqual(other.returncode, 0)
        self.assertIn("AccessDenied", other.stderr)

    def test_image_digest_mismatch_is_refused_before_the_lock(self):
        drive, sha = self.drive_and_image()
        self.bus.allow(ACTION_UPDATE)
        before = len(self.bus.log_lines())
        wrong = hashlib.sha256(b"another image").hexdigest()
        self.assertEqual(self.call_error(lambda: self.bus.proxy().UpdateDrive(drive, wrong)), ERROR + "ImageMismatch")
        new = self.bus.log_lines()[before:]
        self.assertEqual(volume_steps(new, "UNMOUNT") + volume_steps(new, "HOLD"), [], new)
        self.assertFalse(self.bus.history.exists() and self.bus.history.read_text().strip())

    def test_check_cancelled_when_the_caller_leaves(self):
        drive, sha = self.drive_and_image()
        self.bus.mock(POLKIT).SimulateHangActions(self.bus.dbus.Array([ACTION_UPDATE], signature="s"))
        self.bus.allow(ACTION_UPDATE)
        before = len(self.bus.log_lines())
        # The caller waits until polkit holds its check, then leaves.
        script = ("import dbus,sys;b=dbus.bus.BusConnection(%r);"
                  "m=dbus.lowlevel.MethodCallMessage(%r,%r,%r,'UpdateDrive');m.append(%r,%r,signature='ss');"
                  "b.send_message(m);b.flush();sys.stdin.read()" % (self.bus.address, SERVICE, PATH, SERVICE, drive, sha))
        caller = subprocess.Popen(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                                   "/usr/bin/python3", "-c", script], env=self.bus.env, stdin=subprocess.PIPE)
        self.assertTrue(wait_for(lambda: self.bus.mock(POLKIT).HaveHangingCalls()))
        caller.stdin.close()
        caller.wait(30)
        time.sleep(0.5)
        self.bus.mock(POLKIT).ReleaseHangingCalls()
        time.sleep(1.0)
        self.assertEqual(self.bus.log_lines()[before:], [], "a step ran for a caller that had left")
        self.assertEqual(self.bus.prop("State"), "idle")


def ata_hex(serial):
    """The serial as IDENTIFY data carries it (20 characters, right-aligned, two a word with
    the high byte first), in the hex of an answer's identifyData."""
    text = serial.rjust(20).encode()
    return bytes(b for i in range(0, 20, 2) for b in (text[i + 1], text[i])).hex().upper()


class HostileCallers(ServiceTest):
    """What one local user can do to the service, row by row: it stays answering everyone
    else, its descriptors and memory come back, and no serial number gets out.

    | row                                       | holds                                        |
    | 200 checks from nobody that polkit holds  | root and another user answered within 1 s    |
    | 1000 connect / RecordInto / leave cycles  | open descriptors and RSS back near the start |
    | another caller tries to evict a recording | refused busy; the owner's recording intact   |
    | a 32 MiB argument                         | refused before polkit; RSS growth < 10 MB    |
    | a recording file that stalls              | the update's segments go on; lines follow    |
    | serial numbers in details and signals     | none reach a caller other than root          |
    | a recording asked to keep the serial      | kept for root alone                          |
    | a socket, FIFO, /dev/zero as the installer | refused before polkit at once; the loop     |
    |                                           | answers others while an installer is copied  |
    |                                           | (InstallerThroughTheService)                 |
    """

    # A locked-out caller gets an error at once or no answer for minutes; a second on a quiet
    # machine, but the other user's call includes starting its client process, which a
    # loaded 2-core CI machine has taken 1.6 s for.
    ANSWERED_WITHIN_S = 5.0
    # Far below the twelve 32 MiB arguments held: the bus library reads a message whole before
    # the service refuses it, and the allocator may keep a buffer or two of them (25 MB seen on
    # a loaded machine, 0 on a quiet one); the service that held them grew by 393 MB.
    RSS_GROWTH_LIMIT_KB = 64 * 1024
    # Back near the start: what the allocator keeps of 1000 callers, far below what they
    # would hold if any of their entries stayed.
    RSS_RETURN_MARGIN_KB = 4 * 1024

    def set_polkit(self, challenged=(), hold_interactive=False, hang=()):
        mock = self.bus.mock(POLKIT)
        mock.SetChallenged(self.bus.dbus.Array(challenged, signature="s"))
        mock.HoldInteractive(hold_interactive)
        mock.SimulateHangActions(self.bus.dbus.Array(hang, signature="s"))

    def timed(self, call):
        start = time.monotonic()
        call()
        return time.monotonic() - start

    def test_held_checks_leave_root_and_other_users_answered(self):
        drive, sha = self.drive_and_image()
        modes = [
            # The update needs authentication and the agent never answers: two dialogs a user.
            ("agent never answers", dict(challenged=[ACTION_UPDATE], hold_interactive=True), 2),
            # polkit itself never answers: the quick checks' cap for one user.
            ("polkit never answers", dict(hang=[ACTION_UPDATE]), 8),
        ]
        for name, polkit, held in modes:
            with self.subTest(name):
                self.bus.allow(ACTION_LIST, ACTION_UPDATE)
                self.set_polkit(**polkit)
                attacker = BusClient(self.bus)
                try:
                    for conn in range(10):
                        attacker.do(op="send", conn=conn, method="UpdateDrive", sig="ss", args=[drive, sha], count=20)
                    answers = attacker.do(op="answers", expect=200 - held, timeout=60)["answers"]
                    self.assertEqual(answers, {ERROR + "Busy": 200 - held})
                    self.assertEqual(self.bus.held(), held)
                    for _ in range(3):
                        self.assertLess(self.timed(lambda: self.bus.proxy().ListDrives(timeout=10)),
                                        self.ANSWERED_WITHIN_S)
                    other = self.client(OTHER_USER)
                    self.assertLess(self.timed(lambda: other.json("ListDrives")), self.ANSWERED_WITHIN_S)
                finally:
                    attacker.close()
                # The attacker left: its checks are cancelled, and nothing of them runs.
                self.assertTrue(wait_for(lambda: self.bus.held() == 0), self.bus.held())
                self.set_polkit()
        self.assertNotIn("92", [command_of(line) for line in self.bus.log_lines()])

    def test_connect_record_leave_cycles(self):
        self.bus.allow(ACTION_LIST)
        caller = self.client()
        recording = self.writable_file("cycles.jsonl")
        self.bus.proxy().ListDrives()
        fds, rss = self.bus.service_fds(), self.bus.service_status("VmRSS")
        self.assertEqual(caller.do(op="record_cycles", count=1000, path=recording)["answers"], {"ok": 1000})
        self.assertTrue(wait_for(lambda: self.bus.service_fds() <= fds, timeout=30),
                        "open descriptors: %d before, %d after" % (fds, self.bus.service_fds()))
        if not self.bus.service_sanitized():
            grown = self.bus.service_status("VmRSS") - rss
            print("\n1000 cycles: descriptors %d -> %d, RSS %d kB %+d kB" % (fds, self.bus.service_fds(), rss, grown))
            self.assertLess(grown, self.RSS_RETURN_MARGIN_KB)

    def test_eviction_attempt_is_refused(self):
        self.bus.allow(ACTION_LIST)
        owner_file = pathlib.Path(self.writable_file("owner.jsonl"))
        owner = self.client(OTHER_USER)
        self.assertEqual(owner.call("RecordInto", "hb", {"open": str(owner_file)}, False), {"reply": []})
        owner.json("ListDrives")
        begun = len(settled_lines(owner_file))
        self.assertGreater(begun, 1)

        attacker = BusClient(self.bus)
        try:
            attacker_file = self.writable_file("attacker.jsonl")
            errors = [attacker.error("RecordInto", "hb", {"open": attacker_file}, False, conn=conn)
                      for conn in range(20)]
            # 16 places, the owner's among them.
            self.assertEqual(errors, [None] * 15 + [ERROR + "Busy"] * 5)
            attacker.json("ListDrives", conn=0)
            self.assertEqual(len(settled_lines(owner_file)), begun, "another caller's step was recorded")
            owner.json("ListDrives")
            lines = [json.loads(line) for line in settled_lines(owner_file)]
            self.assertGreater(len(lines), begun, "the owner's recording ended")
            self.assertEqual([line["t"] for line in lines].count("header"), 1)
        finally:
            attacker.close()
        # Its entries went with it: a new caller finds a place.
        late = self.client()
        self.assertTrue(wait_for(lambda: late.error("RecordInto", "hb", {"open": self.writable_file("late.jsonl")},
                                                    False) is None))

    def test_huge_arguments_are_refused_before_polkit(self):
        drive, sha = self.drive_and_image()
        # polkit holds every check: a message let wait for one would stay in memory.
        self.bus.mock(POLKIT).SimulateHang(True)
        caller = self.client()
        # The largest string the bus passes (its messages are at most 32 MiB).
        huge = {"repeat": "a", "times": 32 * 1024 * 1024 - 4096}
        cases = [
            ("CheckDrive", "s", [huge]),
            ("UpdateDrive", "ss", [huge, sha]),
            ("UpdateDrive", "ss", [drive, huge]),
            ("IdentifyDisk", "s", [dict(huge, repeat="/")]),
        ]
        checks, rss = self.bus.checks(), self.bus.service_status("VmRSS")
        for method, sig, args in cases * 3:
            caller.do(op="send", method=method, sig=sig, args=args, count=1)
        answers = caller.do(op="answers", expect=12, timeout=60)["answers"]
        self.assertEqual(answers, {ERROR + "BadArgument": 12})
        self.assertEqual(self.bus.checks(), checks, "polkit was asked about a refused argument")
        # Under the sanitizers the calls take long enough for the service's idle exit, and RSS
        # tells nothing there anyway.
        if not self.bus.service_sanitized():
            grown = self.bus.service_status("VmRSS") - rss
            print("\n12 arguments of 32 MiB while polkit holds every check: RSS %d kB %+d kB" % (rss, grown))
            self.assertLess(grown, self.RSS_GROWTH_LIMIT_KB)

    def test_a_stalled_recording_file_leaves_the_update_alone(self):
        """The caller's recording file is on a file system that stalls every write (ext4 on a
        loop device, frozen as a snapshot tool or a hung storage path freezes it): the update
        sends every segment and answers while not one line can be written, and the lines
        reach the file once it takes writes again."""
        image, mount = self.bus.dir / "ext4.img", self.bus.dir / "ext4"
        with open(image, "wb") as f:
            f.truncate(16 * 1024 * 1024)
        mount.mkdir()
        made = subprocess.run(["mkfs.ext4", "-q", "-F", str(image)], capture_output=True, text=True)
        mounted = made.returncode == 0 and subprocess.run(
            ["mount", "-o", "loop", str(image), str(mount)], capture_output=True).returncode == 0
        if not mounted:
            self.skipTest("no ext4 on a loop device here: " + made.stderr)
        try:
            recording = mount / "slow.jsonl"
            recording.touch()
            recording.chmod(0o666)
            drive, sha = self.drive_and_image()
            self.bus.allow(ACTION_LIST, ACTION_UPDATE)
            caller = self.client()
            self.assertIsNone(caller.error("RecordInto", "hb", {"open": str(recording)}, False))
            before = len(self.bus.log_lines())
            subprocess.run(["fsfreeze", "--freeze", str(mount)], check=True)
            try:
                answer = caller.call("UpdateDrive", "ss", drive, sha, timeout=60)
                downloads = [line for line in self.bus.log_lines()[before:] if command_of(line) == "92"]
                written_while_frozen = recording.stat().st_size
            finally:
                subprocess.run(["fsfreeze", "--unfreeze", str(mount)], check=True)
            self.assertIn("reply", answer, "the update waited for the recording file")
            self.assertEqual(json.loads(answer["reply"][0])["outcome"], "updated", answer)
            self.assertEqual(len(downloads), 4, downloads)
            self.assertEqual(written_while_frozen, 0)
            lines = [json.loads(line) for line in settled_lines(recording)]
            kinds = [line["t"] for line in lines]
            self.assertEqual(kinds[:1], ["header"])
            self.assertNotIn("ended", kinds, "a handful of lines filled the queue")
            segments = [line for line in lines if line["t"] == "scsi" and line["cdb"][28:30] == "92"]
            self.assertEqual(len(segments), 4, "the update's segments are not in the recording")
        finally:
            subprocess.run(["umount", "-l", str(mount)], capture_output=True)

    def test_recordings_keep_the_serial_for_root_alone(self):
        serial = "CXRAW00003"
        text = self.bus.simulation.read_text()
        self.bus.simulation.write_text(text.replace("ImageBlocks=512", "ImageBlocks=512\nSerial=%s" % serial, 1))
        self.bus.allow(ACTION_LIST, ACTION_IDENTIFY)
        # Root's recording shows that a kept serial is there to be seen.
        for who, uid, kept in (("nobody", NOBODY, False), ("root", 0, True)):
            with self.subTest(who):
                recording = self.writable_file("%s.jsonl" % who)
                caller = self.client(uid)
                self.assertIsNone(caller.error("RecordInto", "hb", {"open": recording}, True))
                caller.json("ListDrives")
                caller.json("IdentifyDisk", "s", "/dev/sdb")
                lines = [json.loads(line) for line in settled_lines(recording)]
                self.assertTrue([line for line in lines if line["t"] == "scsi" and line.get("dataIn")], lines)
                text = json.dumps(lines).upper()
                self.assertEqual([s for s in (serial, ata_hex(serial)) if s in text] != [], kept)
                caller.close()

    def test_serial_numbers_stay_hidden(self):
        first, second = "CXRAW00001", "CXRAW00002"
        template = pathlib.Path(self.bus.simulation).read_text()

        def plug(serial):
            # The same disk sequence number: only IDENTIFY tells the drives apart.
            self.bus.simulation.write_text(
                template.replace("ImageBlocks=512", "ImageBlocks=512\nSerial=%s\nDiskSeq=7" % serial, 1))

        def leaks(text):
            return [s for s in (first, second, ata_hex(first), ata_hex(second)) if s in text or s in text.upper()]

        plug(first)
        self.bus.allow(ACTION_LIST, ACTION_UPDATE, ACTION_HISTORY, ACTION_IDENTIFY)
        listeners = {"nobody": self.client(), "root": self.client(0)}
        for listener in listeners.values():
            listener.do(op="listen")
        caller = self.client()
        answers = [caller.call("ListDrives"), caller.call("IdentifyDisk", "s", "/dev/sdb")]
        drive = json.loads(answers[0]["reply"][0])["drives"][0]["id"]
        answers.append(caller.call("CheckDrive", "s", drive))
        sha = json.loads(answers[-1]["reply"][0])["imageSha256"]
        # Another drive at the same place: the run's check before writing names both serials.
        plug(second)
        answers.append(caller.call("UpdateDrive", "ss", drive, sha, timeout=120))
        end = json.loads(answers[-1]["reply"][0])
        self.assertIn("serial number", end["detail"], end)
        answers.append(caller.call("ReadHistory"))
        for answer in answers:
            self.assertEqual(leaks(json.dumps(answer)), [], answer)
        for who, listener in listeners.items():
            with self.subTest(listener=who):
                signals = listener.do(op="signals", wait=1.0)["signals"]
                self.assertEqual(len(signals), 1, signals)
                outcome, status, detail, shared = signals[0]
                self.assertEqual((outcome, status, detail), (end["outcome"], end["status"], ""))
                self.assertEqual(json.loads(shared)["detail"], "")
                self.assertEqual(leaks(json.dumps(signals)), [])
        # Root's own answers keep them: what was hidden above was there.
        self.assertIn(second, self.bus.proxy().ReadHistory())


class ArgumentsCheckedFirst(ServiceTest):
    """Arguments of the wrong form or size are refused with BadArgument before polkit is asked."""

    def test_refused_forms(self):
        drive, sha = self.drive_and_image()
        self.bus.allow(ACTION_LIST, ACTION_UPDATE, ACTION_IDENTIFY)
        fifo = self.bus.dir / "fifo"
        os.mkfifo(fifo)
        fifo.chmod(0o666)
        read_only = self.writable_file("read-only.jsonl")
        cases = [
            ("id one digit too long", "CheckDrive", "s", [drive + "0"]),
            ("id one digit short", "CheckDrive", "s", [drive[:-1]]),
            ("id not hex", "CheckDrive", "s", ["g" * len(drive)]),
            ("id upper case", "UpdateDrive", "ss", [drive.upper(), sha]),
            ("digest short", "UpdateDrive", "ss", [drive, sha[:-1]]),
            ("digest not hex", "UpdateDrive", "ss", [drive, "z" * 64]),
            ("path relative", "IdentifyDisk", "s", ["dev/sdb"]),
            ("path too long", "IdentifyDisk", "s", ["/dev/" + "a" * 300]),
            ("recording into a FIFO", "RecordInto", "hb", [{"open": str(fifo), "mode": "rw"}, False]),
            ("recording into a socket", "RecordInto", "hb", [{"socket": True}, False]),
            ("recording into a folder", "RecordInto", "hb", [{"open": "/tmp", "mode": "dir"}, False]),
            ("recording into a device", "RecordInto", "hb", [{"open": "/dev/null"}, False]),
            ("recording read-only", "RecordInto", "hb", [{"open": read_only, "mode": "r"}, False]),
            ("recording through O_PATH", "RecordInto", "hb", [{"open": read_only, "mode": "path"}, False]),
        ]
        caller = self.client()
        checks = self.bus.checks()
        for name, method, sig, args in cases:
            with self.subTest(name):
                self.assertEqual(caller.error(method, sig, *args), ERROR + "BadArgument")
        self.assertEqual(self.bus.checks(), checks, "polkit was asked about a refused argument")
        self.assertEqual(caller.error("CheckDrive", "s", drive), None, "the right form is taken")


class IdleExit(ServiceTest):
    """The idle exit (here after 2 s): a check polkit leaves waiting holds the service for ten
    idle times, not for ever; arming a recording holds it not at all."""

    SERVICE_ARGS = ("--idle-exit", "2")

    def test_a_held_check_holds_the_service_for_a_while(self):
        drive, sha = self.drive_and_image()
        self.bus.allow(ACTION_UPDATE)
        self.bus.mock(POLKIT).SetChallenged(self.bus.dbus.Array([ACTION_UPDATE], signature="s"))
        self.bus.mock(POLKIT).HoldInteractive(True)
        caller = self.client()
        caller.do(op="send", method="UpdateDrive", sig="ss", args=[drive, sha], count=1)
        self.assertTrue(wait_for(lambda: self.bus.held() == 1))
        held = time.monotonic()
        time.sleep(6)
        self.assertIsNone(self.bus.service.poll(), "the service ended while a check of 6 s waited")
        self.assertEqual(self.bus.service.wait(timeout=60), 0)
        self.assertGreater(time.monotonic() - held, 15)
        self.assertEqual(caller.do(op="answers", expect=1, timeout=10)["answers"], {ERROR + "Busy": 1})

    def test_arming_a_recording_keeps_nothing_alive(self):
        self.bus.allow(ACTION_LIST)
        caller = self.client()
        recording = self.writable_file("idle.jsonl")
        end = time.monotonic() + 30
        while self.bus.service.poll() is None and time.monotonic() < end:
            caller.call("RecordInto", "hb", {"open": recording}, False)
            time.sleep(0.3)
        self.assertEqual(self.bus.service.poll(), 0, "the service stayed while a caller kept arming")


class RunsAcrossCallers(ServiceTest):
    SEGMENT_DELAY_MS = 700  # four segments: the run takes a few seconds

    def start_update_in_child(self, drive, sha):
        script = ("import dbus,sys;b=dbus.bus.BusConnection(%r);p=dbus.Interface(b.get_object(%r,%r),%r);"
                  "print(p.UpdateDrive(%r,%r,timeout=120))" % (self.bus.address, SERVICE, PATH, SERVICE, drive, sha))
        return subprocess.Popen(["/usr/bin/python3", "-c", script], env=self.bus.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def wait_updating(self):
        self.assertTrue(wait_for(lambda: self.bus.prop("State") == "updating", timeout=20))
        self.assertTrue(wait_for(lambda: volume_steps(self.bus.log_lines(), "HOLD"), timeout=20))

    def test_caller_killed_mid_update(self):
        drive, sha = self.drive_and_image()
        self.bus.allow(ACTION_UPDATE)
        child = self.start_update_in_child(drive, sha)
        self.wait_updating()
        self.assertTrue(self.bus.inhibitors(), "no inhibitor lock during the run")
        child.kill()
        child.wait()
        self.assertTrue(wait_for(lambda: self.bus.prop("State") == "idle", timeout=60), "the run did not end")
        lines = self.bus.log_lines()
        self.assertEqual(len(volume_steps(lines, "RELEASE")), len(volume_steps(lines, "HOLD")), lines)
        records = [json.loads(l) for l in self.bus.history.read_text().splitlines()]
        self.assertEqual([r["outcome"] for r in records], ["updated"])
        self.assertTrue(wait_for(lambda: not self.bus.inhibitors(), timeout=10), "the inhibitor lock stayed")

    def test_stop_signal_waits_for_the_run(self):
        """SIGTERM (systemctl stop, shutdown) mid-write: the run ends and is answered, no new
        run starts meanwhile, then the service exits on its own; idle, it exits at once."""
        drive, sha = self.drive_and_image()
        self.bus.allow(ACTION_UPDATE)
        child = self.start_update_in_child(drive, sha)
        self.wait_updating()
        self.bus.service.terminate()
        self.assertEqual(self.call_error(lambda: self.bus.proxy().UpdateDrive(drive, sha)), ERROR + "Busy")
        out, err = child.communicate(timeout=60)
        self.assertEqual(child.returncode, 0, err)
        self.assertEqual(json.loads(out)["outcome"], "updated")
        self.assertEqual(self.bus.service.wait(timeout=30), 0, self.bus.service.errors.read_text())
        commands = [c for c in map(command_of, self.bus.log_lines()) if c]
        self.assertEqual(commands.count("92"), 4, commands)
        self.assertEqual(commands[-1], "E0", commands)
        self.assertEqual([json.loads(l)["outcome"] for l in self.bus.history.read_text().splitlines()], ["updated"])

        self.bus.start_service()
        self.bus.service.terminate()
        self.assertEqual(self.bus.service.wait(timeout=10), 0, self.bus.service.errors.read_text())

    def test_second_caller_is_busy(self):
        drive, sha = self.drive_and_image()
        self.bus.allow(ACTION_UPDATE, ACTION_LIST)
        first = self.start_update_in_child(drive, sha)
        self.wait_updating()
        during = len(self.bus.log_lines())
        for name, call in [("UpdateDrive", lambda: self.bus.proxy().UpdateDrive(drive, sha)),
                           ("ListDrives", lambda: self.bus.proxy().ListDrives())]:
            with self.subTest(method=name):
                self.assertEqual(self.call_error(call), ERROR + "Busy")
        out, err = first.communicate(timeout=60)
        self.assertEqual(first.returncode, 0, err)
        self.assertEqual(json.loads(out)["outcome"], "updated")
        # No IDENTIFY of anyone else between the run's first and last download segment.
        commands = [command_of(line) for line in self.bus.log_lines()]
        downloads = [i for i, c in enumerate(commands) if c == "92"]
        self.assertEqual(len(downloads), 4, commands)
        self.assertNotIn("EC", commands[downloads[0]:downloads[-1] + 1], commands)
        self.assertGreater(downloads[-1], during)

    def test_only_the_service_runs_as_root(self):
        """A user's update through the service: the command line runs as that user; the one
        Cobaltix process with root's rights is cobaltixd."""
        self.bus.allow(ACTION_LIST, ACTION_UPDATE)
        env = dict(self.bus.env, HOME="/nonexistent")
        env.pop("COBALTIX_SIMULATION", None)
        user = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ARGS.cli, "update",
                                 "--yes", "--json"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, text=True)
        self.wait_updating()
        seen = cobaltix_processes()
        out, err = user.communicate(timeout=60)
        self.assertEqual(user.returncode, 0, out + err)
        self.assertEqual(json.loads(out)["outcome"], "updated")
        self.assertEqual(seen.get("cobaltixd"), {0}, seen)
        self.assertEqual(seen.get("cobaltix-cli"), {65534}, seen)
        self.assertEqual([name for name, uids in seen.items() if 0 in uids], ["cobaltixd"], seen)

    def test_rearming_during_ones_own_run_takes_effect_after_it(self):
        """The run writes into its caller's recording to its end: arming another meanwhile is
        answered at once (the loop never waits for the run) and takes effect after the run."""
        drive, sha = self.drive_and_image()
        self.bus.allow(ACTION_LIST, ACTION_UPDATE)
        first, second = (pathlib.Path(self.writable_file(name)) for name in ("run.jsonl", "after.jsonl"))
        caller = self.client()
        self.assertIsNone(caller.error("RecordInto", "hb", {"open": str(first)}, False))
        caller.do(op="send", method="UpdateDrive", sig="ss", args=[drive, sha], count=1)
        self.wait_updating()
        start = time.monotonic()
        self.assertIsNone(caller.error("RecordInto", "hb", {"open": str(second)}, False))
        self.assertLess(time.monotonic() - start, 1.0)
        self.assertEqual(self.bus.prop("State"), "updating")
        self.assertEqual(caller.do(op="answers", expect=1, timeout=60)["answers"], {"ok": 1})
        run = [json.loads(line)["t"] for line in settled_lines(first)]
        self.assertEqual(run.count("header"), 1)
        self.assertGreaterEqual(run.count("scsi"), 4, "the run's segments are not in its recording")
        self.assertEqual(second.read_text(), "")
        caller.json("ListDrives")
        after = [json.loads(line)["t"] for line in settled_lines(second)]
        self.assertEqual(len(settled_lines(first)), len(run), "the step after the run went to the old file")
        self.assertEqual(after[:1], ["header"])
        self.assertGreater(len(after), 1)

    def test_progress_is_published(self):
        drive, sha = self.drive_and_image()
        self.bus.allow(ACTION_UPDATE)
        child = self.start_update_in_child(drive, sha)
        self.wait_updating()
        seen = wait_for(lambda: 0 < self.bus.prop("Percentage") < 100 and self.bus.prop("BytesTotal") == 512 * 512,
                        timeout=20)
        self.assertTrue(seen)
        child.communicate(timeout=60)
        self.assertEqual(self.bus.prop("Percentage"), 100)


class CommandLineBothWays(ServiceTest):
    """The command line's drive commands give the same answers in-process and through the service."""

    def run_cli(self, through_service, *args, user=None):
        env = dict(self.bus.env)
        env.pop("COBALTIX_REPLAY", None)
        if through_service:
            env.pop("COBALTIX_SIMULATION", None)
        else:
            env.update(COBALTIX_SIMULATION=str(self.bus.simulation), COBALTIX_HISTORY=str(self.bus.history))
        prefix = []
        if user is not None:
            prefix = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"]
            env["HOME"] = "/nonexistent"
        return subprocess.run([*prefix, ARGS.cli, *args], env=env, capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)

    def test_table(self):
        self.bus.allow(ACTION_LIST, ACTION_UPDATE, ACTION_HISTORY, ACTION_IDENTIFY)
        for through_service in (False, True):
            way = "service" if through_service else "in-process"
            with self.subTest(way=way):
                if self.bus.history.exists():
                    self.bus.history.unlink()
                scan = self.run_cli(through_service, "scan", "--json")
                self.assertEqual(scan.returncode, 0, scan.stderr)
                self.assertEqual([d["model"] for d in json.loads(scan.stdout)["devices"]], ["VALDREN ORLET-2T"])
                check = self.run_cli(through_service, "check", "--json")
                self.assertEqual(check.returncode, 0, check.stderr)
                self.assertEqual(json.loads(check.stdout)["outcome"], "available")
                update = self.run_cli(through_service, "update", "--yes", "--json")
                self.assertEqual(update.returncode, 0, update.stderr)
                self.assertEqual(json.loads(update.stdout)["newRevision"], "0105")
                history = self.run_cli(through_service, "history", "--json")
                self.assertEqual(history.returncode, 0, history.stderr)
                self.assertEqual([r["outcome"] for r in json.loads(history.stdout)["records"]], ["updated"])
                identify = self.run_cli(through_service, "identify", "/dev/sdb", "--json")
                self.assertEqual(identify.returncode, 0, identify.stderr)
                self.assertEqual(json.loads(identify.stdout)["model"], "VALDREN ORLET-2T")
            # The service's simulation is used once; a fresh one for the next way.
            self.bus.service.terminate()
            self.bus.service.wait(10)
            self.bus.start_service()

    def test_recording_through_the_service_replays(self):
        self.bus.allow(ACTION_LIST)
        recording = self.bus.dir / "check.jsonl"
        recorded = self.run_cli(True, "--record", str(recording), "check", "--json")
        self.assertEqual(recorded.returncode, 0, recorded.stdout + recorded.stderr)
        # The service writes the lines from a queue of its own, which ends after the caller left.
        self.assertGreater(len(settled_lines(recording)), 2)
        env = dict(self.bus.env, COBALTIX_REPLAY=str(recording))
        replayed = subprocess.run([ARGS.cli, "check", "--json"], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(replayed.returncode, 0, replayed.stderr)
        self.assertEqual(json.loads(replayed.stdout)["outcome"], json.loads(recorded.stdout)["outcome"])

    def test_no_ask_password_is_refused_at_once(self):
        """A check that needs a password: answered by the agent when the command line may ask,
        refused at once (status 19) with --no-ask-password, which never lets polkit ask."""
        self.bus.allow(ACTION_LIST)
        self.bus.mock(POLKIT).SetChallenged(self.bus.dbus.Array([ACTION_LIST], signature="s"))
        for options, code, outcome, asked in ((["--no-ask-password"], 19, "notAuthorized", False),
                                              ([], 0, "available", True)):
            with self.subTest(options=options):
                seen = len(self.bus.polkit_checks())
                check = self.run_cli(True, *options, "check", "--json", user=NOBODY)
                self.assertEqual(check.returncode, code, check.stderr)
                self.assertEqual(json.loads(check.stdout)["outcome"], outcome)
                flags = [c["flags"] for c in self.bus.polkit_checks()[seen:]]
                self.assertEqual(1 in flags, asked, flags)

    def test_refused_through_the_service(self):
        # As a user: polkit is never asked about root.
        self.bus.allow()
        check = self.run_cli(True, "check", "--json", user=NOBODY)
        self.assertEqual(check.returncode, 19, check.stderr)
        self.assertEqual(json.loads(check.stdout)["outcome"], "notAuthorized")
        self.assertEqual(self.bus.log_lines(), [])


def interface_members(root):
    """The service's interface in an introspection document, as comparable values: each
    method's, signal's and property's arguments and annotations. Whitespace, comments and the
    order of members fall away; the order of arguments stays (it is the signature)."""
    found = [node for node in root.iter("interface") if node.get("name") == SERVICE]
    if len(found) != 1:
        raise AssertionError("%d interfaces named %s" % (len(found), SERVICE))
    members = set()
    for member in found[0]:
        args = tuple((arg.get("name"), arg.get("type"), arg.get("direction", "in" if member.tag == "method" else "out"))
                     for arg in member.iter("arg"))
        notes = tuple(sorted((note.get("name"), note.get("value")) for note in member.iter("annotation")))
        members.add((member.tag, member.get("name"), member.get("type"), member.get("access"), args, notes))
    return members


class InterfaceDescription(ServiceTest):
    """The introspection file others build against is what the service answers on the bus."""

    def test_live_introspection_matches_the_committed_file(self):
        live = self.bus.connection.get_object(SERVICE, PATH).Introspect(
            dbus_interface="org.freedesktop.DBus.Introspectable")
        committed = interface_members(ElementTree.parse(ARGS.interface).getroot())
        self.assertEqual(interface_members(ElementTree.fromstring(str(live))), committed)
        # Not two empty sets agreeing: every method a client calls is in it.
        methods = {m[1] for m in committed if m[0] == "method"}
        self.assertEqual(methods, {"ListDrives", "CheckDrive", "UpdateDrive", "ReadHistory", "IdentifyDisk",
                                   "RecordInto", "StartInstaller"})


class PolkitIsToldEnough(ServiceTest):
    """polkit hears which drive a check is about (the service's own description of it, never
    the caller's words), and asks for a password only when the call allows it."""

    DRIVE = {"drive": "VALDREN ORLET-2T (/dev/sdb)", "device": "/dev/sdb", "drive.model": "VALDREN ORLET-2T"}

    def last_check(self):
        return self.bus.polkit_checks()[-1]

    def message_keys(self):
        """The $(key)s each action's message names, from the policy file beside the bus policy:
        polkit shows a key the check lacks as the raw "$(key)"."""
        policy = pathlib.Path(ARGS.policy).with_name("com.valdren.cobaltix.service.policy")
        return {action.get("id"): set(re.findall(r"\$\((\w[\w.]*)\)", action.findtext("message")))
                for action in ElementTree.parse(policy).getroot().iter("action")}

    def test_details_name_the_drive(self):
        drive, sha = self.drive_and_image()
        self.bus.allow()
        caller = self.client()
        before = len(self.bus.log_lines())
        cases = [
            ("update of a listed drive", ("UpdateDrive", "ss", drive, sha), ACTION_UPDATE, self.DRIVE),
            ("check of a listed drive", ("CheckDrive", "s", drive), ACTION_LIST, self.DRIVE),
            ("identify of a listed drive's disk", ("IdentifyDisk", "s", "/dev/sdb"), ACTION_IDENTIFY, self.DRIVE),
            # Never the caller's text: a disk the service did not list is "a disk".
            ("identify of another disk", ("IdentifyDisk", "s", "/dev/sdz"), ACTION_IDENTIFY, {"drive": "a disk"}),
            ("update of a drive not listed", ("UpdateDrive", "ss", "0123456789abcdef", sha), ACTION_UPDATE,
             {"drive": "a drive"}),
            ("list", ("ListDrives", ""), ACTION_LIST, {}),
            ("history", ("ReadHistory", ""), ACTION_HISTORY, {}),
        ]
        keys = self.message_keys()
        self.assertEqual(keys[ACTION_UPDATE], {"drive"})
        for name, call, action, details in cases:
            with self.subTest(name):
                self.assertEqual(caller.call(*call).get("error"), ERROR + "NotAuthorized")
                check = self.last_check()
                self.assertEqual((check["action"], check["details"]), (action, details))
                self.assertLessEqual(keys[action], set(check["details"]), "the message would show a raw $(key)")
        # Named from the service's last list: no drive was asked for it.
        self.assertEqual(self.bus.log_lines()[before:], [])

    def test_a_password_is_asked_for_only_when_the_call_allows_it(self):
        drive, sha = self.drive_and_image()
        # The update needs a password, and the agent refuses it when asked.
        self.bus.allow()
        self.bus.mock(POLKIT).SetChallenged(self.bus.dbus.Array([ACTION_UPDATE], signature="s"))
        caller = self.client()
        before = len(self.bus.log_lines())
        for interactive, flags in ((False, [0]), (True, [0, 1])):
            with self.subTest(interactive=interactive):
                seen = len(self.bus.polkit_checks())
                start = time.monotonic()
                answer = caller.call("UpdateDrive", "ss", drive, sha, interactive=interactive)
                self.assertEqual(answer.get("error"), ERROR + "NotAuthorized", answer)
                self.assertLess(time.monotonic() - start, 5.0)
                self.assertEqual([c["flags"] for c in self.bus.polkit_checks()[seen:]], flags)
        self.assertEqual(self.bus.log_lines()[before:], [], "a refused call reached the drives")

    def test_without_interaction_a_held_agent_is_never_waited_for(self):
        """An agent that never answers holds an interactive call; one without the flag is
        refused at once, and never reaches the agent."""
        drive, sha = self.drive_and_image()
        self.bus.allow(ACTION_UPDATE)
        self.bus.mock(POLKIT).SetChallenged(self.bus.dbus.Array([ACTION_UPDATE], signature="s"))
        self.bus.mock(POLKIT).HoldInteractive(True)
        caller = self.client()
        start = time.monotonic()
        answer = caller.call("UpdateDrive", "ss", drive, sha, interactive=False)
        self.assertEqual(answer.get("error"), ERROR + "NotAuthorized", answer)
        self.assertLess(time.monotonic() - start, 5.0)
        self.assertEqual(self.bus.held(), 0)


ACTION_INSTALL = "com.valdren.cobaltix.install"
PUBLISHER = "Valdren Storage Code Signing"


def make_signer(directory):
    """A test root and a code-signing leaf named PUBLISHER under it: (ca.pem, leaf.pem, leaf.key)."""
    d = pathlib.Path(directory)
    run = lambda *argv: subprocess.run(["openssl", *argv], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(d / "ca.key"), "-out", str(d / "ca.pem"),
        "-subj", "/CN=Cobaltix Test Root", "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(d / "leaf.key"), "-out", str(d / "leaf.csr"),
        "-subj", "/CN=" + PUBLISHER)
    (d / "leaf.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n")
    run("x509", "-req", "-in", str(d / "leaf.csr"), "-CA", str(d / "ca.pem"), "-CAkey", str(d / "ca.key"),
        "-CAcreateserial", "-out", str(d / "leaf.pem"), "-days", "2", "-extfile", str(d / "leaf.ext"))
    return d / "ca.pem", d / "leaf.pem", d / "leaf.key"


class InstallerThroughTheService(ServiceTest):
    """StartInstaller: polkit first, the signature checked again on the service's sealed copy.
    Here no service manager is on the bus: the installer starts in a session of its own."""

    AS_UNIT = False
    # The most the service copies of an installer.
    MAX_INSTALLER_BYTES = 256 * 1024 * 1024

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cobaltixd-test-")
        self.bus = PrivateBus(self.tmp)
        self.dir = pathlib.Path(self.tmp)
        self.before_service()
        self.ca, self.leaf, self.key = make_signer(self.tmp)
        self.settings = self.dir / "cobaltix.ini"
        self.settings.write_text("[Cobaltix]\nPublisher=%s\nPublisherCA=%s\n" % (PUBLISHER, self.ca))
        self.marker = self.dir / "installer-ran.txt"
        self.start_with(["--settings", str(self.settings)])

    def before_service(self):
        pass

    def start_with(self, extra, env=None):
        if self.bus.service is not None:
            self.bus.service.terminate()
            self.bus.service.wait(10)
            wait_for(lambda: not self.bus.connection.name_has_owner(SERVICE))
        self.bus.service = self.bus.spawn([ARGS.daemon, "--simulation", str(self.bus.simulation), *extra],
                                          env=dict(self.bus.env, **(env or {})))
        if not wait_for(lambda: self.bus.connection.name_has_owner(SERVICE)):
            raise RuntimeError("cobaltixd did not take its name: %s" % self.bus.service.errors.read_text())

    def installer(self, marker, wait_s=0):
        """A shell installer that writes its arguments and user to marker. After an optional wait
        and padding past the shell's first read, so that a shell reading a file changed in the
        meantime would run the changed bytes."""
        return ("#!/bin/sh\nsleep %s\n" % wait_s + "#" * 40000 + "\n" +
                'echo "$1 $(id -u)" > %s\n' % marker).encode()

    def write_signed(self, content, signed_content=None, mode=0o700):
        path = self.dir / "Setup.run"
        path.write_bytes(content)
        path.chmod(mode)
        unsigned = self.dir / "signed-bytes"
        unsigned.write_bytes(content if signed_content is None else signed_content)
        signature = self.dir / "Setup.run.p7s"
        subprocess.run(["openssl", "cms", "-sign", "-binary", "-in", str(unsigned), "-signer", str(self.leaf),
                        "-inkey", str(self.key), "-outform", "DER", "-out", str(signature)],
                       check=True, capture_output=True)
        signature.chmod(mode & 0o644)
        return path, signature

    def start(self, path, signature, after_call=None, as_user=None):
        with open(path, "rb") as installer, open(signature, "rb") as sig:
            if as_user is not None:
                fds = (installer.fileno(), sig.fileno())
                error = self.client(as_user, pass_fds=fds).error("StartInstaller", "hh", *[{"fd": fd} for fd in fds])
            else:
                fds = (self.bus.dbus.types.UnixFd(installer), self.bus.dbus.types.UnixFd(sig))
                error = self.call_error(lambda: self.bus.proxy().StartInstaller(*fds, timeout=60))
        if after_call:
            after_call()
        return error

    def assert_nothing_ran(self):
        time.sleep(1.5)
        self.assertFalse(self.marker.exists(), "an installer ran")

    def test_allowed_runs_the_verified_installer_as_root_with_dash_p(self):
        self.bus.allow(ACTION_INSTALL)
        self.assertIsNone(self.start(*self.write_signed(self.installer(self.marker))))
        self.assertTrue(wait_for(lambda: self.marker.exists() and self.marker.read_text().strip()),
                        self.bus.service.errors.read_text())
        self.assertEqual(self.marker.read_text().split(), ["-P", "0"])

    def test_refusals_run_nothing(self):
        # A user's calls: polkit is never asked about root.
        cases = [
            ("polkit refuses", (), None, ERROR + "NotAuthorized"),
            ("another file was signed", (ACTION_INSTALL,), b"#!/bin/sh\necho other\n", ERROR + "Failed"),
        ]
        for name, allowed, signed, expected in cases:
            with self.subTest(name):
                self.bus.allow(*allowed)
                self.assertEqual(self.start(*self.write_signed(self.installer(self.marker), signed), as_user=NOBODY),
                                 expected)
                self.assert_nothing_ran()

    def test_settings_come_from_the_argument_never_the_environment(self):
        # Without --settings the system's file holds: the caller's variable names no publisher.
        self.start_with([], env={"COBALTIX_SETTINGS": str(self.settings)})
        self.bus.allow(ACTION_INSTALL)
        self.assertEqual(self.start(*self.write_signed(self.installer(self.marker))), ERROR + "Failed")
        self.assert_nothing_ran()

    def ran(self, timeout=15):
        return wait_for(lambda: self.marker.exists() and self.marker.read_text().strip(), timeout=timeout)

    def test_the_service_ending_leaves_the_installer_running(self):
        self.bus.allow(ACTION_INSTALL)
        self.assertIsNone(self.start(*self.write_signed(self.installer(self.marker, wait_s=2))))
        self.bus.service.terminate()
        self.assertEqual(self.bus.service.wait(10), 0)
        self.assertFalse(self.marker.exists(), "the installer did not wait")
        self.assertTrue(self.ran(), "the installer ended with the service")
        self.assertEqual(self.marker.read_text().split(), ["-P", "0"])
        said = "installers start in a session of their own" in self.bus.service.errors.read_text()
        self.assertEqual(said, not self.AS_UNIT, self.bus.service.errors.read_text())

    def test_descriptors_that_could_be_read_without_end_are_refused_at_once(self):
        self.bus.allow(ACTION_INSTALL)
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)
        fifo.chmod(0o666)
        path, signature = self.write_signed(self.installer(self.marker), mode=0o755)
        too_large = self.dir / "too-large.run"
        with open(too_large, "wb") as f:
            f.truncate(self.MAX_INSTALLER_BYTES + 1)
        too_large.chmod(0o644)
        installer = {"open": str(path), "mode": "r"}
        sig = {"open": str(signature), "mode": "r"}
        cases = [
            ("a socket", [{"socket": True}, sig]),
            ("a FIFO", [{"open": str(fifo), "mode": "rw"}, sig]),
            ("/dev/zero", [{"open": "/dev/zero", "mode": "r"}, sig]),
            ("a folder", [{"open": str(self.dir), "mode": "dir"}, sig]),
            ("O_PATH", [{"open": str(path), "mode": "path"}, sig]),
            ("write-only", [{"open": self.writable_file("write-only.run"), "mode": "w"}, sig]),
            ("one byte over the size an installer may have", [{"open": str(too_large), "mode": "r"}, sig]),
            ("the signature a socket", [installer, {"socket": True}]),
            ("the signature /dev/zero", [installer, {"open": "/dev/zero", "mode": "r"}]),
        ]
        caller = self.client()
        checks = self.bus.checks()
        for name, args in cases:
            with self.subTest(name):
                start = time.monotonic()
                self.assertEqual(caller.error("StartInstaller", "hh", *args), ERROR + "BadArgument")
                self.assertLess(time.monotonic() - start, 1.0)
                self.assertLess(self.timed_list(), 1.0)
        self.assertEqual(self.bus.checks(), checks, "polkit was asked about a refused descriptor")
        self.assert_nothing_ran()
        # The same files, readable: taken.
        self.assertIsNone(caller.error("StartInstaller", "hh", installer, sig))
        self.assertTrue(self.ran())

    def timed_list(self):
        start = time.monotonic()
        self.bus.proxy().ListDrives(timeout=10)
        return time.monotonic() - start

    def copying(self):
        """The service holds its copy of an installer (the copy and the check are under way)."""
        folder = "/proc/%d/fd" % self.bus.service.pid
        for fd in os.listdir(folder):
            try:
                if os.readlink(os.path.join(folder, fd)).startswith("/memfd:cobaltix-installer"):
                    return True
            except OSError:
                continue
        return False

    def largest_installer(self):
        """The largest installer taken, signed and readable by anyone: its copy and signature
        check take a while. It writes the marker and ends before its padding."""
        script = ('#!/bin/sh\necho "$1 $(id -u)" > %s\nexit 0\n' % self.marker).encode()
        path, signature = self.write_signed(script.ljust(self.MAX_INSTALLER_BYTES, b"\0"), mode=0o755)
        return [{"open": str(path), "mode": "r"}, {"open": str(signature), "mode": "r"}]

    def test_one_copy_at_a_time(self):
        args = self.largest_installer()
        self.bus.allow(ACTION_INSTALL)
        caller = self.client()
        for conn in range(2):
            caller.do(op="send", conn=conn, method="StartInstaller", sig="hh", args=args, count=1)
        self.assertEqual(caller.do(op="answers", expect=2, timeout=60)["answers"], {"ok": 1, ERROR + "Busy": 1})
        self.assertTrue(self.ran())

    def test_the_loop_answers_others_while_an_installer_is_copied(self):
        args = self.largest_installer()
        self.bus.allow(ACTION_INSTALL)
        caller = self.client()
        caller.do(op="send", method="StartInstaller", sig="hh", args=args, count=1)
        begun = time.monotonic()
        self.assertTrue(wait_for(self.copying, timeout=30, step=0.002), "the copy was not seen")
        listed = self.timed_list()
        self.assertLess(listed, 1.0)
        self.assertEqual(caller.do(op="answers", expect=1, timeout=0.05)["answers"], {},
                         "the installer was answered before root's list: the loop waited for the copy")
        self.assertEqual(caller.do(op="answers", expect=1, timeout=60)["answers"], {"ok": 1})
        print("\nroot's list during a 256 MiB installer's copy: %.0f ms; the start answered after %.1f s"
              % (listed * 1000, time.monotonic() - begun))
        self.assertTrue(self.ran())

    def test_changing_the_file_after_the_call_does_not_change_what_runs(self):
        self.bus.allow(ACTION_INSTALL)
        evil_marker = self.dir / "changed-ran.txt"
        path, signature = self.write_signed(self.installer(self.marker, wait_s=1))
        changed = self.installer(evil_marker, wait_s=1).ljust(len(self.installer(self.marker, wait_s=1)), b"\n")

        def overwrite_in_place():
            with open(path, "r+b") as f:
                f.truncate(0)
                f.write(changed)

        self.assertIsNone(self.start(path, signature, after_call=overwrite_in_place))
        self.assertTrue(wait_for(lambda: self.marker.exists() and self.marker.read_text().strip(), timeout=15))
        self.assertFalse(evil_marker.exists(), "the bytes changed after the check ran")


class InstallerAsUnit(InstallerThroughTheService):
    """Where systemd manages services (here its manager on the bus: dbusmock's, extended by
    systemd_transient.py, which runs what StartTransientUnit names), the sealed copy starts
    as a transient unit of systemd's own, outside the service's cgroup, given to systemd as
    the unit's standard input. Every test above holds here too."""

    AS_UNIT = True
    UNIT = "cobaltix-installer.service"

    def before_service(self):
        self.bus.spawn(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", str(SYSTEMD_TEMPLATE)])
        if not wait_for(lambda: self.bus.connection.name_has_owner(SYSTEMD[0])):
            raise RuntimeError("the systemd mock did not start")

    def units(self):
        return json.loads(self.bus.mock(SYSTEMD).TransientUnits())

    def test_the_installer_is_a_transient_unit(self):
        self.bus.allow(ACTION_INSTALL)
        self.assertIsNone(self.start(*self.write_signed(self.installer(self.marker))))
        self.assertTrue(self.ran())
        self.assertEqual(self.marker.read_text().split(), ["-P", "0"])
        units = self.units()
        self.assertEqual([u["name"] for u in units], [self.UNIT])
        properties = units[0]["properties"]
        expected = {
            "Type": "exec",
            "ExecStart": [["/proc/self/fd/0", ["cobaltix-installer", "-P"], False]],
            "StandardInputFileDescriptor": "fd",
            "Environment": ["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"],
            "CollectMode": "inactive-or-failed",
            "UMask": 0o022,
        }
        self.assertEqual({key: properties.get(key) for key in expected}, expected)

    def test_one_installer_at_a_time(self):
        self.bus.allow(ACTION_INSTALL)
        files = self.write_signed(self.installer(self.marker, wait_s=2))
        self.assertIsNone(self.start(*files))
        self.assertEqual(self.start(*files), ERROR + "Busy")
        self.assertTrue(self.ran())
        time.sleep(0.5)
        self.marker.unlink()
        self.assertIsNone(self.start(*self.write_signed(self.installer(self.marker))))
        self.assertTrue(self.ran())

    def test_a_start_systemd_could_not_execute_fails(self):
        self.bus.allow(ACTION_INSTALL)
        # Signed, but no program: the exec fails and so does the start job.
        self.assertEqual(self.start(*self.write_signed(b"\x00not a program\n" * 64)), ERROR + "Failed")
        self.assertEqual(len(self.units()), 1)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--policy", required=True)
    parser.add_argument("--simulation", required=True)
    parser.add_argument("--interface", required=True)
    ARGS, rest = parser.parse_known_args()
    missing = [tool for tool in ("dbus-daemon", "setpriv") if shutil.which(tool) is None]
    try:
        import dbusmock  # noqa: F401
        import dbus  # noqa: F401
    except ImportError:
        missing.append("python3-dbusmock")
    if os.geteuid() != 0:
        missing.append("root (the bus policy lets only root own the service's name)")
    if missing:
        print("skipped: needs " + ", ".join(missing))
        return 1 if in_ci() else SKIP
    program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
