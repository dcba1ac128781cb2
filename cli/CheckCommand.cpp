// cobaltix-cli check [--json]: tells whether new firmware applies to the one attached drive.
#include <cstdio>
#include <memory>

#include "cli/CliCommands.h"
#include "cli/FirmwareCheck.h"
#include "common/ProgramFolder.h"
#include "platform/factory/PlatformFactory.h"

namespace cobaltix::cli {

int RunCheck(const Args& arguments) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  if (!args.empty()) {
    std::fprintf(stderr, "usage: cobaltix-cli check [--json]\n");
    return kExitUsage;
  }
  std::unique_ptr<Platform> platform = CreatePlatformOrTellWhy();
  if (!platform) return kExitRecordingRefused;
  FirmwareCheck check = CheckFirmware(*platform, DefaultFirmwareFolder());
  check.report.Print(json);
  return check.exitStatus;
}

}  // namespace cobaltix::cli
