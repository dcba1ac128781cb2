#pragma once
// The sub-commands of cobaltix-cli; each lives in its own file. args excludes the
// program and command names. Each returns the process exit status.
#include <string>
#include <vector>

namespace cobaltix::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
// The front end's name in the update history.
inline constexpr char kProgramName[] = "cobaltix-cli";

using Args = std::vector<std::string>;

int RunScan(const Args& args);
int RunIdentify(const Args& args);
int RunCheck(const Args& args);
int RunUpdate(const Args& args);
int RunVersion(const Args& args);
int RunHistory(const Args& args);
int RunReport(const Args& args);

// True when args holds the flag; removes it.
bool TakeFlag(Args& args, const std::string& flag);

}  // namespace cobaltix::cli
