// cobaltix-cli check [--json]: tells whether new firmware applies to the one attached drive.
#include <cstdio>
#include <memory>

#include "cli/CliCommands.h"
#include "cli/FirmwareCheck.h"

namespace cobaltix::cli {

int RunCheck(const Args& arguments, const GlobalOptions& options) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  if (!args.empty()) {
    std::fprintf(stderr, "usage: cobaltix-cli check [--json]\n");
    return kExitUsage;
  }
  int exit = kExitUsage;
  std::unique_ptr<StepsSession> session = StepsSession::Open(options, exit);
  if (!session) return exit;
  FirmwareCheck check = CheckFirmware(*session);
  check.report.Print(json);
  return check.exitStatus;
}

}  // namespace cobaltix::cli
