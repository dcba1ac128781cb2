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

// The options given in front of the command.
struct GlobalOptions {
  bool direct = false;        // --direct: run the engine in this program (root only)
  std::string recordFile;     // --record FILE
  bool recordSerial = false;  // --record-serial
  bool askPassword = true;    // cleared by --no-ask-password: no polkit password prompt, refused instead
};

int RunScan(const Args& arguments, const GlobalOptions& options);
int RunIdentify(const Args& arguments, const GlobalOptions& options);
int RunCheck(const Args& arguments, const GlobalOptions& options);
int RunUpdate(const Args& arguments, const GlobalOptions& options);
int RunVersion(const Args& arguments, const GlobalOptions& options);
int RunHistory(const Args& arguments, const GlobalOptions& options);
int RunReport(const Args& arguments, const GlobalOptions& options);

// True when args holds the flag; removes it.
bool TakeFlag(Args& args, const std::string& flag);

}  // namespace cobaltix::cli
