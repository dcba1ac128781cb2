#!/usr/bin/env python3
"""Installs the Debian package of this build folder with apt-get, runs what it installed, and
purges it again: the command line's version and scan, the wizard on the demo simulation, the
manual page, an update that writes the history, the installed service on a private system bus
(its installed bus policy loaded) taking a user's update while only it runs as root, and
nothing of the package left afterwards.

It changes the machine (a package in /usr, the history in /var/lib/cobaltix), so it runs only
on a throw-away machine: under CI (CI=true) or when COBALTIX_TEST_INSTALL=1; elsewhere it skips.

Usage: CheckInstalledPackage.py BUILD_DIR SOURCE_DIR PROJECT_VERSION GUI(ON|OFF)
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "service"))
import service_boundary  # noqa: E402  (the private system bus with polkit and logind mocked)

BUILD, SOURCE, VERSION, GUI = sys.argv[1:5]
GUI = GUI.upper() in ("ON", "1", "TRUE", "YES")
SKIP = 77
PACKAGE = "cobaltix"
DEMO = str(pathlib.Path(SOURCE, "examples/simulation/demo.ini"))
HISTORY_FOLDER = pathlib.Path("/var/lib/cobaltix")
INSTALLED_DAEMON = "/usr/lib/cobaltix/cobaltixd"
INSTALLED_BUS_POLICY = "/usr/share/dbus-1/system.d/com.valdren.Cobaltix1.conf"
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
WIZARD_DEADLINE_SECONDS = 60
# The IDENTIFY data the wizard's scan reads from the demo drive: its log line names the disk
# and ends with the 512 bytes that came back.
DEMO_IDENTIFY_PREFIX = "/dev/sdb\t"
DEMO_IDENTIFY_SUFFIX = "\t512"


def run(args, env=None, timeout=600):
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout, env=env)
    if result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def environment(**extra):
    env = dict(os.environ)
    env.pop("COBALTIX_SIMULATION", None)
    env.pop("COBALTIX_HISTORY", None)
    env["DEBIAN_FRONTEND"] = "noninteractive"
    env.update(extra)
    return env


def installed(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return result.returncode == 0 and "install ok installed" in result.stdout


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.work = pathlib.Path(cls.temp.name)
        # apt-get reads the package as the _apt user where it can: a folder anyone may enter.
        cls.work.chmod(0o755)
        run(["cpack", "-G", "DEB", "--config", str(pathlib.Path(BUILD, "CPackConfig.cmake")), "-B", str(cls.work)])
        arch = run(["dpkg", "--print-architecture"]).strip()
        cls.deb = cls.work / f"{PACKAGE}_{VERSION}_{arch}.deb"
        if not cls.deb.is_file():
            raise AssertionError(f"cpack made no {cls.deb.name}")

    @classmethod
    def tearDownClass(cls):
        # Whatever failed on the way, the machine is left without the package.
        if installed(PACKAGE):
            subprocess.run(["apt-get", "purge", "-y", "-qq", PACKAGE], capture_output=True, env=environment())
        cls.temp.cleanup()

    def test_install_run_and_purge(self):
        run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", str(self.deb)], env=environment())
        self.assertTrue(installed(PACKAGE))
        files = [line for line in run(["dpkg-query", "-L", PACKAGE]).splitlines() if line.strip()]

        version = run(["/usr/bin/cobaltix-cli", "--version"], env=environment())
        self.assertIn(VERSION, version)

        scan = json.loads(run(["/usr/bin/cobaltix-cli", "scan", "--json"], env=environment(COBALTIX_SIMULATION=DEMO)))
        self.assertEqual([d["model"] for d in scan["devices"]], ["VALDREN ORLET-2T"], scan)

        self.assertEqual(run(["man", "-w", "cobaltix-cli"]).strip(), "/usr/share/man/man1/cobaltix-cli.1.gz")

        if GUI:
            self.wizard_reaches_the_demo_drive()

        # An update on the demo drive with the packaged catalogue writes the history where a real
        # one goes (a simulation keeps none unless told), which a purge must take away.
        update = subprocess.run(["/usr/bin/cobaltix-cli", "update", "--yes", "--json"], capture_output=True,
                                text=True, timeout=300,
                                env=environment(COBALTIX_SIMULATION=DEMO,
                                                COBALTIX_HISTORY=str(HISTORY_FOLDER / "history.jsonl")))
        self.assertEqual(update.returncode, 0, update.stdout + update.stderr)
        self.assertTrue((HISTORY_FOLDER / "history.jsonl").is_file())

        self.update_through_the_installed_service()

        run(["apt-get", "purge", "-y", "-qq", PACKAGE], env=environment())
        self.assertFalse(installed(PACKAGE))
        left = [f for f in files if os.path.lexists(f) and not os.path.isdir(f)]
        self.assertEqual(left, [], "files of the package left after the purge")
        self.assertFalse(HISTORY_FOLDER.exists(), "the history is left after the purge")
        self.assertFalse(pathlib.Path("/usr/lib/cobaltix").exists())

    def update_through_the_installed_service(self):
        """The installed front ends as a user, the installed cobaltixd as root on the demo
        simulation: the command line updates through it, the wizard finds the drive through it,
        and while the update runs no other Cobaltix process has root's rights."""
        service_boundary.ARGS = argparse.Namespace(daemon=INSTALLED_DAEMON, policy=INSTALLED_BUS_POLICY,
                                                   simulation=DEMO)
        folder = self.work / "service"
        folder.mkdir()
        bus = service_boundary.PrivateBus(folder, segment_delay_ms=700)
        try:
            bus.start_service()
            bus.allow(service_boundary.ACTION_LIST, service_boundary.ACTION_UPDATE)
            env = environment(DBUS_SYSTEM_BUS_ADDRESS=bus.address, HOME="/nonexistent")
            update = subprocess.Popen(NOBODY + ["/usr/bin/cobaltix-cli", "update", "--yes", "--json"], env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                      text=True)
            self.assertTrue(service_boundary.wait_for(lambda: service_boundary.volume_steps(bus.log_lines(), "HOLD"),
                                                      timeout=60), "the service's drive saw no hold")
            root = [name for name, uids in service_boundary.cobaltix_processes().items() if 0 in uids]
            out, err = update.communicate(timeout=120)
            self.assertEqual(update.returncode, 0, out + err)
            self.assertEqual(json.loads(out)["outcome"], "updated")
            self.assertEqual(root, ["cobaltixd"])
            if GUI:
                before = len(bus.log_lines())
                wizard = subprocess.Popen(NOBODY + ["/usr/bin/cobaltix"], env=dict(env, QT_QPA_PLATFORM="offscreen"),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    found = service_boundary.wait_for(
                        lambda: any(line.startswith(DEMO_IDENTIFY_PREFIX) for line in bus.log_lines()[before:]),
                        timeout=WIZARD_DEADLINE_SECONDS)
                    self.assertTrue(found, "the wizard run as a user did not reach the drive through the service")
                    self.assertIsNone(wizard.poll(), "the wizard run as a user ended on its own")
                finally:
                    wizard.terminate()
                    wizard.wait(20)
        finally:
            bus.close()

    def wizard_reaches_the_demo_drive(self):
        log = self.work / "wizard-commands.log"
        env = environment(COBALTIX_SIMULATION=DEMO, COBALTIX_SIMULATION_LOG=str(log), QT_QPA_PLATFORM="offscreen",
                          COBALTIX_SETTINGS=str(self.work / "no-settings.ini"))
        wizard = subprocess.Popen(["/usr/bin/cobaltix"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  env=env)
        try:
            deadline = time.monotonic() + WIZARD_DEADLINE_SECONDS
            identified = False
            while time.monotonic() < deadline and wizard.poll() is None and not identified:
                time.sleep(0.2)
                if log.is_file():
                    identified = any(line.startswith(DEMO_IDENTIFY_PREFIX) and line.endswith(DEMO_IDENTIFY_SUFFIX)
                                     for line in log.read_text().splitlines())
            self.assertIsNone(wizard.poll(), "the installed wizard ended on its own")
            self.assertTrue(identified, "the installed wizard did not identify the demo drive")
            # The drive found, the wizard shows its home page and keeps running.
            time.sleep(1)
            self.assertIsNone(wizard.poll(), "the installed wizard ended after finding the drive")
        finally:
            wizard.terminate()
            try:
                output, _ = wizard.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                wizard.kill()
                output, _ = wizard.communicate()
        self.assertNotIn("Segmentation fault", output)


def main():
    asked = os.environ.get("CI") == "true" or os.environ.get("COBALTIX_TEST_INSTALL") == "1"
    if not asked:
        print("skipped: installs into /usr; runs under CI (CI=true) or with COBALTIX_TEST_INSTALL=1")
        return SKIP
    if os.geteuid() != 0:
        print("installing the package needs root")
        return 1
    if installed(PACKAGE):
        print(f"the package {PACKAGE} is installed on this machine already: not touching it")
        return 1
    if HISTORY_FOLDER.exists():
        print(f"{HISTORY_FOLDER} exists: a purge would take this machine's update history")
        return 1
    program = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
