// cobaltix-cli: the command-line front end of the engine.
#include <cstdio>
#include <cstring>

#include "cli/CliCommands.h"

namespace {

using cobaltix::cli::Args;

struct CommandEntry {
  const char* name;
  const char* usage;
  int (*run)(const Args&);
};

const CommandEntry kCommands[] = {
    {"scan", "scan [--json] [--verbose]     list the supported drives (and why others are not)",
     cobaltix::cli::RunScan},
    {"identify", "identify DEVICE [--json]      identify any device path", cobaltix::cli::RunIdentify},
    {"check", "check [--json]                tell whether new firmware applies", cobaltix::cli::RunCheck},
    {"update", "update [--yes] [--json]       update the drive's firmware", cobaltix::cli::RunUpdate},
    {"version", "version [--json]              check the server for a newer Cobaltix", cobaltix::cli::RunVersion},
};

int Usage() {
  std::fprintf(stderr, "usage: cobaltix-cli COMMAND [options]\n\ncommands:\n");
  for (const CommandEntry& c : kCommands) std::fprintf(stderr, "  %s\n", c.usage);
  return cobaltix::cli::kExitUsage;
}

}  // namespace

namespace cobaltix::cli {

bool TakeFlag(Args& args, const std::string& flag) {
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == flag) {
      args.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace cobaltix::cli

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  for (const CommandEntry& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(Args(argv + 2, argv + argc));
  }
  return Usage();
}
