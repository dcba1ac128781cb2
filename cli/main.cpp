// cobaltix-cli: the command-line front end of the engine.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "cli/CliCommands.h"
#include "cli/CommandHelp.h"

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

// What stands in front of the command: the global options, or a request for help or the
// version, which may come after any of them as git and systemctl take theirs.
enum class Front { kCommand, kHelp, kVersion, kUsageError };

// Takes --direct, --no-ask-password, --record FILE and --record-serial in front of the command, and stops at
// --help, -h, help or --version. Nothing is made here, so that help, the version and a
// mistyped command line leave no file behind.
Front TakeGlobalOptions(int& first, int argc, char** argv, GlobalOptions& options) {
  while (first < argc) {
    const std::string_view word = argv[first];
    if (IsHelpFlag(word) || word == "help") {
      ++first;
      return Front::kHelp;
    }
    if (word == "--version") return Front::kVersion;
    if (word == "--record" && first + 1 < argc) {
      options.recordFile = argv[first + 1];
      first += 2;
    } else if (word == "--record-serial") {
      options.recordSerial = true;
      ++first;
    } else if (word == "--no-ask-password") {
      options.askPassword = false;
      ++first;
    } else if (word == "--direct") {
      options.direct = true;
      ++first;
    } else {
      break;
    }
  }
  if (options.recordSerial && options.recordFile.empty()) {
    std::fprintf(stderr, "cobaltix-cli: --record-serial needs --record FILE\n");
    return Front::kUsageError;
  }
  return Front::kCommand;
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
  GlobalOptions options;
  switch (TakeGlobalOptions(first, argc, argv, options)) {
    case Front::kHelp:
      return Help(Args(argv + first, argv + argc));
    case Front::kVersion:
      cobaltix::cli::PrintVersion(stdout);
      return cobaltix::cli::kExitOk;
    case Front::kUsageError:
      return cobaltix::cli::kExitUsage;
    case Front::kCommand:
      break;
  }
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
