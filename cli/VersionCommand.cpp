#include <cstdio>

#include "cli/CliCommands.h"

namespace cobaltix::cli {

int RunVersion(const Args&) {
  std::fprintf(stderr, "cobaltix-cli: this command is not available in this build\n");
  return kExitUsage;
}

}  // namespace cobaltix::cli
