#!/usr/bin/env python3
"""Installs the build under several prefixes and checks that every installed path that names
another installed file (the command links, the menu entry's Exec, the service's unit and
activation file) names it where it really landed, and that the desktop files validate.

Usage: CheckInstallTree.py BUILD_DIR SOURCE_DIR PROJECT_VERSION GUI(ON|OFF)
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD, SOURCE, VERSION, GUI = sys.argv[1:5]
GUI = GUI.upper() in ("ON", "1", "TRUE", "YES")
PROGRAM_SUBDIR = "lib/cobaltix"
# The wizard's own pkexec action of earlier versions: the wizard runs as the user now.
OLD_WIZARD_POLICY = "com.valdren.cobaltix.policy"


def run(args, env=None, check=True):
    result = subprocess.run(args, env=env, capture_output=True, text=True, timeout=300)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


class InstallTree(unittest.TestCase):
    def install(self, root: pathlib.Path, prefix: str, destdir: bool):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir:
            env["DESTDIR"] = str(root)
        run(["cmake", "--install", BUILD, "--prefix", prefix], env=env)
        manifest = pathlib.Path(BUILD, "install_manifest.txt").read_text().split("\n")
        return [pathlib.Path(line) for line in manifest if line]

    def assert_inside(self, path: pathlib.Path, root: pathlib.Path):
        self.assertTrue(path.is_relative_to(root), f"{path} lies outside {root}")

    def check_tree(self, root: pathlib.Path, prefix: str, destdir: bool, polkit_dir: str):
        installed = self.install(root, prefix, destdir)
        self.assertTrue(installed)
        # The manifest and the installed files name paths as the running system sees them,
        # without the DESTDIR in front.
        system = (lambda p: pathlib.Path(str(root) + str(p))) if destdir else pathlib.Path
        for path in installed:
            self.assert_inside(system(path), root)
            self.assertTrue(system(path).is_file() or system(path).is_symlink(), path)
        top = system(prefix)

        programs = ["cobaltix-cli"] + (["cobaltix"] if GUI else [])
        for program in programs:
            link = top / "bin" / program
            self.assertTrue(link.is_symlink(), f"{link} is no link")
            self.assertFalse(os.readlink(link).startswith("/"), f"{link} is an absolute link")
            target = link.resolve(strict=True)
            self.assertEqual(target, (top / PROGRAM_SUBDIR / program).resolve())
            self.assertTrue(os.access(target, os.X_OK))
        for path in root.rglob("*"):
            if path.is_symlink():
                self.assert_inside(path.resolve(strict=True), root)

        # The programs find their Firmware folder beside their resolved path, through the link.
        result = run([str(top / "bin" / "cobaltix-cli"), "check", "--json"],
                     env=dict(os.environ, COBALTIX_SIMULATION=str(pathlib.Path(SOURCE, "examples/simulation/demo.ini"))))
        image = re.search(r'"imagePath":"([^"]+)"', result.stdout)
        self.assertIsNotNone(image, result.stdout)
        self.assertTrue(pathlib.Path(image.group(1)).is_file())
        self.assertEqual(pathlib.Path(image.group(1)).parent, (top / PROGRAM_SUBDIR / "Firmware").resolve())

        # The service's unit and activation file name the installed service; its bus policy
        # and polkit actions lie where the running system reads them.
        daemon = f"{prefix}/{PROGRAM_SUBDIR}/cobaltixd"
        self.assertTrue(os.access(system(daemon), os.X_OK))
        unit_dir = "/lib/systemd/system" if prefix == "/usr" else prefix + "/lib/systemd/system"
        self.assertIn(f"\nExecStart={daemon}\n", system(unit_dir + "/cobaltixd.service").read_text())
        activation = (top / "share/dbus-1/system-services/com.valdren.Cobaltix1.service").read_text()
        self.assertIn(f"\nExec={daemon}\n", activation)
        self.assertIn("\nSystemdService=cobaltixd.service\n", activation)
        shared = "/usr/share" if prefix in ("/usr", "/usr/local") else prefix + "/share"
        self.assertTrue(system(shared + "/dbus-1/system.d/com.valdren.Cobaltix1.conf").is_file())
        self.assertTrue(system(polkit_dir + "/com.valdren.cobaltix.service.policy").is_file())
        self.assertTrue((top / "share/dbus-1/interfaces/com.valdren.Cobaltix1.xml").is_file())
        # The udev rule that keeps udev's probes off a drive under update: below the prefix,
        # where udev reads it for /usr and /usr/local.
        self.assertTrue(system(prefix + "/lib/udev/rules.d/59-cobaltix-update.rules").is_file())

        if not GUI:
            return
        wizard = f"{prefix}/{PROGRAM_SUBDIR}/cobaltix"
        desktop = top / "share/applications/cobaltix.desktop"
        # The menu entry starts the wizard as the user; only the service runs as root.
        self.assertIn(f"\nExec={wizard}\n", desktop.read_text())
        self.assertFalse(system(polkit_dir + "/" + OLD_WIZARD_POLICY).exists(),
                         "nothing may start the whole wizard as root through pkexec")
        self.assertTrue(os.access(system(wizard), os.X_OK))

        validation = run(["desktop-file-validate", str(desktop)], check=False)
        self.assertEqual((validation.returncode, validation.stdout + validation.stderr), (0, ""))
        # --no-net: the screenshot's address is not reachable from a build machine.
        metainfo = top / "share/metainfo/com.valdren.cobaltix.metainfo.xml"
        run(["appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo)])
        self.assertTrue((top / "share/icons/hicolor/scalable/apps/cobaltix.svg").is_file())

    def test_prefix_and_destdir(self):
        # (prefix, installed with DESTDIR, where the policy belongs as the running system sees it)
        cases = [
            (None, False, None),  # --prefix to a folder of its own, no DESTDIR
            ("/usr", True, "/usr/share/polkit-1/actions"),
            ("/usr/local", True, "/usr/share/polkit-1/actions"),  # polkit reads no other folder
        ]
        for prefix, destdir, polkit_dir in cases:
            with self.subTest(prefix=prefix, destdir=destdir), tempfile.TemporaryDirectory() as temp:
                root = pathlib.Path(temp).resolve()
                prefix = prefix or str(root / "opt/cobaltix")
                polkit_dir = polkit_dir or prefix + "/share/polkit-1/actions"
                self.check_tree(root, prefix, destdir, polkit_dir)

    @unittest.skipUnless(GUI, "no desktop files without the wizard")
    def test_metainfo_names_this_release(self):
        component = ET.parse(pathlib.Path(SOURCE, "app/desktop/com.valdren.cobaltix.metainfo.xml")).getroot()
        releases = [r.get("version") for r in component.iter("release")]
        self.assertEqual(releases[0], VERSION)
        shot = component.find("screenshots/screenshot/image")
        self.assertTrue(pathlib.Path(SOURCE, "app/desktop/screenshots", shot.text.rsplit("/", 1)[1]).is_file())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
