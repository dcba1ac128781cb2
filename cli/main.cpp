// cobaltix-cli: the command-line front end of the engine.
#include <cstdio>
#include <string_view>

#include "cli/CliCommands.h"
#include "cli/CommandHelp.h"

namespace {

using cobaltix::cli::Args;

struct CommandEntry {
  std::string_view name;
  int (*run)(const Args&);
};

const CommandEntry kCommands[] = {
    {"scan", cobaltix::cli::RunScan},     {"identify", cobaltix::cli::RunIdentify}, {"check", cobaltix::cli::RunCheck},
    {"update", cobaltix::cli::RunUpdate}, {"version", cobaltix::cli::RunVersion},
};

bool IsHelpFlag(std::string_view arg) { return arg == "--help" || arg == "-h"; }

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
  cobaltix::cli::PrintUsage(stderr);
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
  if (argc < 2) {
    cobaltix::cli::PrintUsage(stderr);
    return cobaltix::cli::kExitUsage;
  }
  const std::string_view first = argv[1];
  const Args rest(argv + 2, argv + argc);
  if (IsHelpFlag(first) || first == "help") return Help(rest);
  if (first == "--version") {
    cobaltix::cli::PrintVersion(stdout);
    return cobaltix::cli::kExitOk;
  }
  for (const CommandEntry& c : kCommands) {
    if (first != c.name) continue;
    // `COMMAND --help` shows that command's page instead of running it.
    for (const std::string& arg : rest) {
      if (IsHelpFlag(arg)) return Help({c.name.data()});
    }
    return c.run(rest);
  }
  std::fprintf(stderr, "cobaltix-cli: no such command: %s\n\n", argv[1]);
  cobaltix::cli::PrintUsage(stderr);
  return cobaltix::cli::kExitUsage;
}
