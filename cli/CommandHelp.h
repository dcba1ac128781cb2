#pragma once
// The usage texts of cobaltix-cli: the overview (--help, help) and each command's own page
// (help COMMAND, COMMAND --help), and the --version text.
#include <cstdio>
#include <string_view>

namespace cobaltix::cli {

// The overview: synopsis and one line per command.
void PrintUsage(std::FILE* out);
// One command's page; false (and nothing printed) for an unknown command.
bool PrintCommandHelp(std::FILE* out, std::string_view command);
// Version, supported vendor id and build type.
void PrintVersion(std::FILE* out);

}  // namespace cobaltix::cli
