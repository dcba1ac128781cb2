#!/usr/bin/env python3
"""Compiles one include at a time with a layer target's include folders: the headers of the
layer and of the layers below it compile, a higher or sibling layer's header is not found.

Usage: CheckLayerHeaders.py COMPILER INCLUDE_FOLDERS_FILE (lines "target=folder|folder...").
"""
import subprocess
import sys
import tempfile

SEEN, MISSING = True, False
# target, header, whether the target sees it
CASES = [
    ("cobaltix_common", "common/Result.h", SEEN),
    ("cobaltix_common", "BuildInfo.h", SEEN),
    ("cobaltix_common", "platform/IDeviceIo.h", MISSING),
    ("cobaltix_platform", "platform/Platform.h", SEEN),
    ("cobaltix_platform", "common/StatusCodes.h", SEEN),
    ("cobaltix_platform", "platform/linux/LinuxDeviceIo.h", MISSING),
    ("cobaltix_platform", "platform/factory/PlatformFactory.h", MISSING),
    ("cobaltix_platform", "device/CAtaChannel.h", MISSING),
    ("cobaltix_platform_linux", "platform/linux/LinuxPlatform.h", SEEN),
    ("cobaltix_platform_linux", "platform/sim/SimPlatform.h", MISSING),
    ("cobaltix_platform_linux", "platform/record/Recording.h", MISSING),
    ("cobaltix_platform_sim", "platform/sim/SimPlatform.h", SEEN),
    ("cobaltix_platform_sim", "platform/linux/CUdevApi.h", MISSING),
    ("cobaltix_platform_record", "platform/record/ReplayPlatform.h", SEEN),
    ("cobaltix_platform_record", "platform/linux/LinuxDeviceIo.h", MISSING),
    ("cobaltix_platform_record", "platform/factory/PlatformFactory.h", MISSING),
    ("cobaltix_platform_factory", "platform/factory/PlatformFactory.h", SEEN),
    ("cobaltix_platform_factory", "device/CAtaChannel.h", MISSING),
    ("cobaltix_device", "device/DriveEnumeration.h", SEEN),
    ("cobaltix_device", "platform/linux/LinuxDeviceIo.h", MISSING),
    ("cobaltix_device", "platform/sim/SimPlatform.h", MISSING),
    ("cobaltix_device", "platform/factory/PlatformFactory.h", MISSING),
    ("cobaltix_device", "firmware/CUpdateRun.h", MISSING),
    ("cobaltix_device", "server/HttpClient.h", MISSING),
    ("cobaltix_firmware", "firmware/CUpdateRun.h", SEEN),
    ("cobaltix_firmware", "server/HttpClient.h", MISSING),
    ("cobaltix_firmware", "platform/linux/LinuxDeviceIo.h", MISSING),
    ("cobaltix_server", "server/CServerVersion.h", SEEN),
    ("cobaltix_server", "device/CAtaChannel.h", MISSING),
    ("cobaltix_server", "firmware/CUpdateRun.h", MISSING),
    ("cobaltix_server", "platform/linux/LinuxProcessStarter.h", MISSING),
]


def main() -> int:
    compiler, folders_file = sys.argv[1], sys.argv[2]
    folders = {}
    with open(folders_file, encoding="utf-8") as f:
        for line in f:
            target, _, joined = line.rstrip("\n").partition("=")
            folders[target] = [d for d in joined.split("|") if d]
    failures = []
    # An empty working folder: a quoted include must not be found beside the compiled text.
    with tempfile.TemporaryDirectory() as work:
        for target, header, seen in CASES:
            command = [compiler, "-std=c++20", "-fsyntax-only", "-x", "c++", "-"]
            command[1:1] = [f"-I{d}" for d in folders[target]]
            run = subprocess.run(command, input=f'#include "{header}"\n', cwd=work, capture_output=True, text=True)
            not_found = f"{header}: No such file or directory" in run.stderr
            if seen and run.returncode != 0:
                failures.append(f"{target} should see {header}:\n{run.stderr}")
            elif not seen and not not_found:
                failures.append(f"{target} should not see {header}, but the compiler said: {run.stderr or 'nothing'}")
    for failure in failures:
        print(failure)
    print(f"{len(CASES) - len(failures)} of {len(CASES)} cases hold")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
