#!/usr/bin/python3
"""The wizard as a screen reader meets it: the real program on the demo simulation, under Xvfb,
on a private session bus with the accessibility bus of at-spi2-core, its tree read with pyatspi.

For English and Japanese it walks the update through the accessibility interface alone: on the
home page, the confirmation page, the question, the progress page and the final message, no
push button, check box or progress bar that is showing may be without a name; "Next", the tick,
"Start", "OK" are pressed through the Action interface and the next page must show in the tree.

Needs Debian's python3-pyatspi (with gir1.2-atspi-2.0), at-spi2-core, dbus and xvfb; without
them it skips (exit 77), except under CI=true where that is a failure.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
PRIVATE_BUS_MARK = "COBALTIX_ATSPI_PRIVATE_BUS"

# The texts the test presses by, as the string tables give them (English, Japanese).
LANGUAGES = {
    0: {"next": "Next", "start": "Start", "ok": "OK", "ack": "Acknowledged", "close": "Close"},
    7: {"next": "次へ", "start": "開始", "ok": "OK", "ack": "確認しました", "close": "閉じる"},
}


def missing_prerequisites():
    missing = []
    for program in ("dbus-run-session", "Xvfb"):
        if shutil.which(program) is None:
            missing.append(program)
    if not os.access(BUS_LAUNCHER, os.X_OK):
        missing.append(BUS_LAUNCHER + " (at-spi2-core)")
    try:
        import gi  # noqa: F401

        gi.require_version("Atspi", "2.0")
        import pyatspi  # noqa: F401
    except (ImportError, ValueError) as error:
        missing.append("pyatspi (python3-pyatspi, gir1.2-atspi-2.0): %s" % error)
    return missing


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=20.0, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(step)


class Desktop:
    """Xvfb and the accessibility bus, for the life of the test."""

    def __init__(self, folder):
        self.processes = []
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=[write_end],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = ":" + number
        os.environ["DISPLAY"] = self.display
        os.environ["XDG_RUNTIME_DIR"] = folder
        launcher = subprocess.Popen(
            [BUS_LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
        )
        self.processes.append(launcher)
        wait_for("the accessibility bus", self.bus_address, timeout=10)

    @staticmethod
    def bus_address():
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"],
            capture_output=True,
            text=True,
        )
        return result.returncode == 0 and result.stdout.strip()

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()


class Tree:
    """The wizard's part of the accessibility tree, read without libatspi's cache."""

    def __init__(self, process):
        import pyatspi

        self.atspi = pyatspi
        self.process = process
        self.pid = process.pid
        self.app = wait_for("the wizard on the accessibility bus", self.find_app, timeout=30)

    def find_app(self):
        if self.process.poll() is not None:
            # A wizard already running for this user takes the start over and this one ends.
            raise Failure("the wizard ended with %d before it showed (another wizard running?)" % self.process.returncode)
        desktop = self.atspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    from gi.repository import Atspi

                    app.set_cache_mask(Atspi.Cache.NONE)
                    return app
            except Exception:
                continue
        return None

    def showing(self):
        """Every object that is showing, as (accessible, role name, name)."""
        found = []

        def walk(node, depth):
            if node is None or depth > 40:
                return
            try:
                if not node.getState().contains(self.atspi.STATE_SHOWING):
                    return
                found.append((node, node.getRoleName(), node.name or ""))
                for index in range(node.childCount):
                    walk(node.getChildAtIndex(index), depth + 1)
            except Exception:
                return  # a window that closed while it was read

        self.app.clear_cache()
        for index in range(self.app.childCount):
            walk(self.app.getChildAtIndex(index), 0)
        return found

    def find(self, role, name):
        for node, node_role, node_name in self.showing():
            if node_role == role and node_name == name:
                return node
        return None

    def press(self, role, name):
        node = wait_for("%s %r" % (role, name), lambda: self.find(role, name))
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        for wanted in ("Press", "press", "Toggle", "toggle", "click"):
            if wanted in names:
                action.doAction(names.index(wanted))
                return
        raise Failure("%s %r offers no press action, only %s" % (role, name, names))

    def expect_named(self, where, roles=("push button", "check box", "progress bar")):
        nodes = self.showing()
        unnamed = [role for _, role, name in nodes if role in roles and not name.strip()]
        if unnamed:
            raise Failure("%s: unnamed %s" % (where, ", ".join(unnamed)))
        counted = [role for _, role, _ in nodes if role in roles]
        print("  %s: %d controls named (%s)" % (where, len(counted), ", ".join(sorted(set(counted)))))
        return nodes


def run_language(args, language, folder, system_bus=None):
    """One whole update in one language: on the simulation in the wizard itself, or, with
    system_bus, through the service on that bus (the wizard then has no simulation of its own)."""
    texts = LANGUAGES[language]
    work = os.path.join(folder, "lang%d%s" % (language, "-service" if system_bus else ""))
    os.makedirs(work)
    simulation = os.path.join(work, "simulation.ini")
    shutil.copyfile(args.simulation, simulation)
    settings = os.path.join(work, "cobaltix.ini")
    with open(settings, "w", encoding="utf-8") as out:
        out.write("[Cobaltix]\nLanguage=%d\n" % language)
    env = dict(os.environ)
    env.pop("COBALTIX_SIMULATION", None)
    if system_bus:
        env["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus
    else:
        env["COBALTIX_SIMULATION"] = simulation
    env.update(
        {
            "COBALTIX_SETTINGS": settings,
            "XDG_CONFIG_HOME": os.path.join(work, "config"),
            "HOME": work,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
        }
    )
    log = open(os.path.join(work, "wizard.log"), "w")
    wizard = subprocess.Popen([args.wizard], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        print("language %d:" % language)
        tree = Tree(wizard)
        # Home: the drive is found and Next shows.
        wait_for("the home page", lambda: tree.find("push button", texts["next"]))
        home = tree.expect_named("home page")
        if not any(role == "push button" and name == texts["close"] for _, role, name in home):
            raise Failure("home page: no close button named %r" % texts["close"])
        tree.press("push button", texts["next"])
        wait_for("the confirmation page", lambda: tree.find("check box", texts["ack"]))
        tree.expect_named("confirmation page")
        tree.press("check box", texts["ack"])
        tree.press("push button", texts["start"])
        # The question: its own box, then OK.
        wait_for("the question", lambda: len([n for n in tree.showing() if n[1] == "check box"]) >= 2)
        tree.expect_named("question")
        boxes = [node for node, role, name in tree.showing() if role == "check box" and name == texts["ack"]]
        for box in boxes:
            if not box.getState().contains(tree.atspi.STATE_CHECKED):
                box.queryAction().doAction(0)
        wait_for("OK enabled", lambda: enabled(tree, "push button", texts["ok"]))
        tree.press("push button", texts["ok"])
        # The run ends with the message over the progress page.
        wait_for("the final message", lambda: final_message(tree, texts), timeout=60)
        nodes = tree.expect_named("progress page and message")
        if not any(role == "progress bar" for _, role, _ in nodes):
            raise Failure("progress page: no progress bar showing")
        tree.press("push button", texts["ok"])
        code = wizard.wait(timeout=30)
        if code != 0:
            raise Failure("the wizard ended with %d" % code)
    finally:
        if wizard.poll() is None:
            wizard.kill()
            wizard.wait()
        log.close()


def run_through_service(args, folder):
    """The wizard as a user runs it on real drives: no simulation of its own, every drive step
    asked of cobaltixd (here on the simulated layer) over a private system bus that loads the
    real bus policy, polkit and logind mocked. The update must reach the service's drive."""
    if os.geteuid() != 0:
        if os.environ.get("CI") == "true":
            raise Failure("the run through the service needs root (only root may own its name)")
        print("through the service: skipped (needs root: only root may own the service's name)")
        return
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
    import service_boundary

    service_boundary.ARGS = argparse.Namespace(daemon=args.daemon, policy=args.policy, simulation=args.simulation)
    work = os.path.join(folder, "service")
    os.makedirs(work)
    bus = service_boundary.PrivateBus(work)
    try:
        bus.start_service()
        bus.allow(service_boundary.ACTION_LIST, service_boundary.ACTION_UPDATE, service_boundary.ACTION_HISTORY)
        print("through the service:")
        run_language(args, 0, folder, system_bus=bus.address)
        lines = bus.log_lines()
        downloads = [line for line in lines if service_boundary.command_of(line) == "92"]
        holds = service_boundary.volume_steps(lines, "HOLD")
        if not downloads or not holds:
            raise Failure("the service's drive saw %d DOWNLOAD MICROCODE and %d holds" % (len(downloads), len(holds)))
        if lines.index(holds[-1]) > lines.index(downloads[0]):
            raise Failure("a volume was held after the first DOWNLOAD MICROCODE")
        if not bus.history.exists() or not bus.history.read_text().strip():
            raise Failure("the service wrote no history line")
    finally:
        bus.close()


def enabled(tree, role, name):
    for node, node_role, node_name in tree.showing():
        if node_role == role and node_name == name and node.getState().contains(tree.atspi.STATE_ENABLED):
            return True
    return False


def final_message(tree, texts):
    # The message is a dialog whose one button is OK, over the progress page.
    nodes = tree.showing()
    dialogs = [node for node, role, _ in nodes if role == "dialog"]
    return dialogs and any(role == "progress bar" for _, role, _ in nodes) and any(
        role == "push button" and name == texts["ok"] for _, role, name in nodes
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wizard", required=True)
    parser.add_argument("--simulation", required=True)
    parser.add_argument("--daemon", help="also update through this service on a private system bus")
    parser.add_argument("--policy", help="the service's bus policy file (with --daemon)")
    args = parser.parse_args()

    if os.environ.get(PRIVATE_BUS_MARK) != "1":
        missing = missing_prerequisites()
        if missing:
            message = "missing: " + "; ".join(missing)
            if os.environ.get("CI") == "true":
                print("FAIL (CI): " + message)
                return 1
            print("SKIP: " + message + " (scripts/setup installs them)")
            return SKIP
        # Everything below runs on a session bus of its own.
        os.environ[PRIVATE_BUS_MARK] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)

    folder = tempfile.mkdtemp(prefix="cobaltix-atspi-")
    desktop = None
    try:
        desktop = Desktop(folder)
        for language in sorted(LANGUAGES):
            run_language(args, language, folder)
        if args.daemon:
            run_through_service(args, folder)
    except Failure as failure:
        print("FAIL: %s (files in %s)" % (failure, folder))
        return 1
    finally:
        if desktop is not None:
            desktop.close()
    shutil.rmtree(folder, ignore_errors=True)
    print("every control named, every page reached through the accessibility bus")
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
