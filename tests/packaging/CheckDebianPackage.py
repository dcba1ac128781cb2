#!/usr/bin/env python3
"""Builds the Debian package of this build folder with CPack and checks it with Debian's own
tools: its file list, its control fields, lintian, and the unpacked programs.

Usage: CheckDebianPackage.py BUILD_DIR SOURCE_DIR PROJECT_VERSION GUI(ON|OFF)
"""
import gzip
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

BUILD, SOURCE, VERSION, GUI = sys.argv[1:5]
GUI = GUI.upper() in ("ON", "1", "TRUE", "YES")

COMMON_FILES = {
    "/usr/bin/cobaltix-cli",
    "/usr/lib/cobaltix/cobaltix-cli",
    "/usr/lib/cobaltix/Firmware/Orlet.ini",
    "/usr/share/man/man1/cobaltix-cli.1.gz",
    "/usr/share/bash-completion/completions/cobaltix-cli",
    "/usr/share/doc/cobaltix/copyright",
    "/usr/share/doc/cobaltix/changelog.gz",
    # The service the drive steps run in, and what starts it and checks its callers.
    "/usr/lib/cobaltix/cobaltixd",
    "/usr/share/man/man8/cobaltixd.8.gz",
    "/lib/systemd/system/cobaltixd.service",
    "/usr/share/dbus-1/system-services/com.valdren.Cobaltix1.service",
    "/usr/share/dbus-1/system.d/com.valdren.Cobaltix1.conf",
    "/usr/share/dbus-1/interfaces/com.valdren.Cobaltix1.xml",
    "/usr/share/polkit-1/actions/com.valdren.cobaltix.service.policy",
    # Keeps udev's probes off a drive under update; sorts before 60-persistent-storage.rules.
    "/usr/lib/udev/rules.d/59-cobaltix-update.rules",
}
# Debian 12 keeps the units of packages outside /usr.
UNIT_FOLDERS = {"/lib", "/lib/systemd", "/lib/systemd/system", "/lib/systemd/system/cobaltixd.service"}
GUI_FILES = {
    "/usr/bin/cobaltix",
    "/usr/lib/cobaltix/cobaltix",
    "/usr/share/man/man1/cobaltix.1.gz",
    "/usr/share/applications/cobaltix.desktop",
    "/usr/share/icons/hicolor/scalable/apps/cobaltix.svg",
    "/usr/share/metainfo/com.valdren.cobaltix.metainfo.xml",
}
# Linked by the programs (found by dpkg-shlibdeps) and loaded at run time (named by the build).
# libssl3 holds libcrypto, opened for SHA-256 (the wizard links it for the installer's
# signature); libcurl is opened for the version check, libblkid for the volume lock's probe.
# The command line carries its own C++ runtime; the wizard links libstdc++.
LINKED = ["libc6"]
LOADED = ["libudev1", "libsystemd0", "libcurl4", "libssl3", "libblkid1"]
GUI_LINKED = ["libqt6widgets6", "libstdc++6"]
GUI_LOADED = ["qt6-qpa-plugins"]


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, timeout=600, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        out = pathlib.Path(cls.temp.name)
        run(["cpack", "-G", "DEB", "--config", str(pathlib.Path(BUILD, "CPackConfig.cmake")), "-B", str(out)],
            cwd=BUILD)
        arch = run(["dpkg", "--print-architecture"]).strip()
        cls.deb = out / f"cobaltix_{VERSION}_{arch}.deb"
        assert cls.deb.is_file(), f"no {cls.deb.name} in {sorted(p.name for p in out.iterdir())}"
        cls.arch = arch
        cls.root = out / "root"
        run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)])

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def field(self, name):
        return run(["dpkg-deb", "-f", str(self.deb), name]).strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "cobaltix")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), self.arch)
        depends = {re.split(r"[ (]", d.strip())[0]: d.strip() for d in self.field("Depends").split(",")}
        for package in LINKED + LOADED + (GUI_LINKED + GUI_LOADED if GUI else []):
            self.assertIn(package, depends, f"Depends: {self.field('Depends')}")
        # dpkg-shlibdeps ran: the libraries come with the versions the binaries need.
        self.assertRegex(depends["libc6"], r"^libc6 \(>= [0-9.]+\)$")
        self.assertTrue(self.field("Maintainer"))
        self.assertTrue(self.field("Description").split("\n", 1)[1].strip(), "no long description")

    def test_file_list(self):
        listing = run(["dpkg-deb", "-c", str(self.deb)])
        entries = {}
        for line in listing.splitlines():
            mode, owner, _size, _date, _time, path, *rest = line.split()
            entries[path.removeprefix(".").rstrip("/") or "/"] = (mode, owner, rest)
        expected = COMMON_FILES | (GUI_FILES if GUI else set())
        self.assertEqual(expected - set(entries), set())
        for path, (mode, owner, rest) in entries.items():
            self.assertEqual(owner, "root/root", path)
            self.assertTrue(path == "/" or path == "/usr" or path.startswith("/usr/") or path in UNIT_FOLDERS, path)
            self.assertNotRegex(path, r"/(test_|\.keep$)|/usr/local", path)
        for command in ["cobaltix-cli"] + (["cobaltix"] if GUI else []):
            mode, _owner, rest = entries[f"/usr/bin/{command}"]
            self.assertEqual((mode[0], rest), ("l", ["->", f"../lib/cobaltix/{command}"]))
            self.assertEqual(entries[f"/usr/lib/cobaltix/{command}"][0], "-rwxr-xr-x")

    def test_lintian_finds_no_error(self):
        result = subprocess.run(["lintian", "--allow-root", "--display-info", str(self.deb)],
                                capture_output=True, text=True, timeout=600)
        print(result.stdout, result.stderr, sep="", file=sys.stderr)
        self.assertEqual([line for line in result.stdout.splitlines() if line.startswith("E:")], [])
        self.assertEqual(result.returncode, 0)

    def test_changelog_and_manual_pages(self):
        doc = self.root / "usr/share/doc/cobaltix"
        head = gzip.decompress((doc / "changelog.gz").read_bytes()).decode().split("\n", 1)[0]
        self.assertTrue(head.startswith(f"cobaltix ({VERSION}) "), head)
        self.assertTrue((doc / "copyright").read_text().startswith("Format: https://www.debian.org/"))
        for page in ["cobaltix-cli"] + (["cobaltix"] if GUI else []):
            path = self.root / f"usr/share/man/man1/{page}.1.gz"
            whatis = run(["lexgrog", str(path)])
            self.assertIn(f'"{page} - ', whatis)

    def test_unpacked_programs_run(self):
        cli = self.root / "usr/bin/cobaltix-cli"
        version = run([str(cli), "--version"])
        self.assertTrue(version.startswith(f"cobaltix-cli {VERSION}\n"), version)
        # The packaged catalogue is found beside the unpacked program.
        check = subprocess.run([str(cli), "check", "--json"], capture_output=True, text=True, timeout=60,
                               env=dict(os.environ, COBALTIX_SIMULATION=f"{SOURCE}/examples/simulation/demo.ini"))
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn(f'"imagePath":"{self.root.resolve()}/usr/lib/cobaltix/Firmware/', check.stdout)
        # The history command of the unpacked program reads the history it is given.
        history_file = pathlib.Path(self.temp.name, "history.jsonl")
        history_file.write_text('{"time":"2026-12-15T07:00:00Z","outcome":"updated","devicePath":"/dev/sdb"}\n')
        history = json.loads(run([str(cli), "history", "--json"],
                                 env=dict(os.environ, COBALTIX_HISTORY=str(history_file),
                                          COBALTIX_SIMULATION=f"{SOURCE}/examples/simulation/demo.ini")))
        self.assertEqual(history["file"], str(history_file))
        self.assertEqual([(r["time"], r["outcome"], r["devicePath"]) for r in history["records"]],
                         [("2026-12-15T07:00:00Z", "updated", "/dev/sdb")])

    def test_purge_removes_the_history(self):
        control = pathlib.Path(self.temp.name, "control")
        run(["dpkg-deb", "-e", str(self.deb), str(control)])
        postrm = control / "postrm"
        self.assertTrue(os.access(postrm, os.X_OK))
        run(["sh", "-n", str(postrm)])
        self.assertIn("rm -rf /var/lib/cobaltix", postrm.read_text())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
