// cobaltix-cli: the command-line front end of the engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/CliCommands.h"
#include "platform/record/RecordFormat.h"
#include "platform/record/RecordingFile.h"

namespace {

using cobaltix::cli::Args;

struct CommandEntry {
  const char* name;
  const char* usage;
  int (*run)(const Args&);
};

const CommandEntry kCommands[] = {
    {"scan", "scan [--json]                 list the supported drives", cobaltix::cli::RunScan},
    {"identify", "identify DEVICE [--json]      identify any device path", cobaltix::cli::RunIdentify},
    {"check", "check [--json]                tell whether new firmware applies", cobaltix::cli::RunCheck},
    {"update", "update [--yes] [--json]       update the drive's firmware", cobaltix::cli::RunUpdate},
    {"version", "version [--json]              check the server for a newer Cobaltix", cobaltix::cli::RunVersion},
};

int Usage() {
  std::fprintf(stderr, "usage: cobaltix-cli [--record FILE [--record-serial]] COMMAND [options]\n\ncommands:\n");
  for (const CommandEntry& c : kCommands) std::fprintf(stderr, "  %s\n", c.usage);
  std::fprintf(stderr,
               "\n--record FILE     write every exchange with the drive to FILE (JSON lines, mode 0600)\n"
               "--record-serial   keep the drive's serial number in the recording (hashed otherwise)\n");
  return cobaltix::cli::kExitUsage;
}

// Takes --record FILE and --record-serial in front of the command. The platform factory
// reads the recording settings from the environment, where the wizard gets them too; the
// file is made here first so that a path that cannot be used stops the run before any
// drive is touched.
bool TakeRecordOptions(int& first, int argc, char** argv) {
  bool keepSerial = false;
  const char* file = nullptr;
  while (first < argc) {
    if (std::strcmp(argv[first], "--record") == 0 && first + 1 < argc) {
      file = argv[first + 1];
      first += 2;
    } else if (std::strcmp(argv[first], "--record-serial") == 0) {
      keepSerial = true;
      ++first;
    } else {
      break;
    }
  }
  if (keepSerial && file == nullptr) {
    std::fprintf(stderr, "cobaltix-cli: --record-serial needs --record FILE\n");
    return false;
  }
  if (file == nullptr) return true;
  std::string error;
  if (!cobaltix::RecordingFile::Create(file, &error)) {
    std::fprintf(stderr, "cobaltix-cli: %s\n", error.c_str());
    return false;
  }
  ::setenv(cobaltix::record::kRecordVariable, file, 1);
  if (keepSerial) ::setenv(cobaltix::record::kRecordSerialVariable, "1", 1);
  return true;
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
  int first = 1;
  if (!TakeRecordOptions(first, argc, argv)) return cobaltix::cli::kExitUsage;
  if (first >= argc) return Usage();
  for (const CommandEntry& c : kCommands) {
    if (std::strcmp(argv[first], c.name) == 0) return c.run(Args(argv + first + 1, argv + argc));
  }
  return Usage();
}
