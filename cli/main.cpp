// cobaltix-cli: the command-line front end of the engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cli/CliCommands.h"
#include "cli/CommandHelp.h"
#include "platform/record/RecordFormat.h"
#include "platform/record/RecordingFile.h"

namespace {

using cobaltix::cli::Args;
using cobaltix::cli::GlobalOptions;

struct CommandEntry {
  std::string_view name;
  int (*run)(const Args&, const GlobalOptions&);
};

const CommandEntry kCommands[] = {
    {"scan", cobaltix::cli::RunScan},       {"identify", cobaltix::cli::RunIdentify},
    {"check", cobaltix::cli::RunCheck},     {"update", cobaltix::cli::RunUpdate},
    {"version", cobaltix::cli::RunVersion}, {"history", cobaltix::cli::RunHistory},
    {"report", cobaltix::cli::RunReport},
};

bool IsHelpFlag(std::string_view arg) { return arg == "--help" || arg == "-h"; }

int UsageError() {
  cobaltix::cli::PrintUsage(stderr);
  return cobaltix::cli::kExitUsage;
}

// Asked-for help goes to standard output and succeeds; help after a mistake goes to
// standard error with the usage status.
int Help(const Args& args) {
  if (args.empty()) {
    cobaltix::cli::PrintUsage(stdout);
    return cobaltix::cli::kExitOk;
  }
  if (args.size() > 1) {
    std::fprintf(stderr, "usage: cobaltix-cli help [COMMAND]\n");
    return cobaltix::cli::kExitUsage;
  }
  if (cobaltix::cli::PrintCommandHelp(stdout, args[0])) return cobaltix::cli::kExitOk;
  std::fprintf(stderr, "cobaltix-cli: no such command: %s\n\n", args[0].c_str());
  return UsageError();
}

// Takes --direct, --record FILE and --record-serial in front of the command. The platform
// factory reads the recording settings from the environment, where the wizard gets them
// too; the file is made here first so that a path that cannot be used stops the run before
// any drive is touched.
bool TakeGlobalOptions(int& first, int argc, char** argv, GlobalOptions& options) {
  bool keepSerial = false;
  const char* file = nullptr;
  while (first < argc) {
    if (std::strcmp(argv[first], "--record") == 0 && first + 1 < argc) {
      file = argv[first + 1];
      first += 2;
    } else if (std::strcmp(argv[first], "--record-serial") == 0) {
      keepSerial = true;
      ++first;
    } else if (std::strcmp(argv[first], "--direct") == 0) {
      options.direct = true;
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
  std::unique_ptr<cobaltix::RecordingFile> recording;
  const cobaltix::RecordResult created = cobaltix::RecordingFile::Create(file, recording);
  if (created.Failed()) {
    std::fprintf(stderr, "cobaltix-cli: %s\n", created.detail().c_str());
    return false;
  }
  options.recordFile = file;
  options.recordSerial = keepSerial;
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
  // Help and version need no recording file, so they are answered before one is made.
  if (argc >= 2) {
    const std::string_view word = argv[1];
    if (IsHelpFlag(word) || word == "help") return Help(Args(argv + 2, argv + argc));
    if (word == "--version") {
      cobaltix::cli::PrintVersion(stdout);
      return cobaltix::cli::kExitOk;
    }
  }
  int first = 1;
  GlobalOptions options;
  if (!TakeGlobalOptions(first, argc, argv, options)) return cobaltix::cli::kExitUsage;
  if (first >= argc) return UsageError();
  const std::string_view command = argv[first];
  const Args rest(argv + first + 1, argv + argc);
  for (const CommandEntry& c : kCommands) {
    if (command != c.name) continue;
    // `COMMAND --help` shows that command's page instead of running it.
    for (const std::string& arg : rest) {
      if (IsHelpFlag(arg)) return Help({std::string(c.name)});
    }
    return c.run(rest, options);
  }
  std::fprintf(stderr, "cobaltix-cli: no such command: %s\n\n", argv[first]);
  return UsageError();
}
