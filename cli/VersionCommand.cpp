// cobaltix-cli version: asks the maker's server whether a newer Cobaltix exists, with the
// address the settings give for the current language.
#include <cstdio>

#include "cli/CliCommands.h"
#include "cli/TerminalText.h"
#include "common/CSettingsFile.h"
#include "common/JsonText.h"
#include "server/CServerVersion.h"

namespace cobaltix::cli {

// The exit status tells only whether the arguments were accepted: once the check has run, it is
// kExitOk whether or not a newer version exists, and a script has to read "newer" and "detail"
// from the output.
int RunVersion(const Args& arguments, const GlobalOptions&) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  if (!args.empty()) {
    std::fprintf(stderr, "usage: cobaltix-cli version [--json]\n");
    return kExitUsage;
  }
  CSettingsFile settings = CSettingsFile::FromEnvironment();
  CServerVersion version;
  // Must come before the output below, which reads the result from the members of version.
  version.Check(settings);

  if (json) {
    // The version parts stay separate values here, without the zero padding of the text form, and
    // an empty detail becomes null.
    const json::Value out{{"currentMajor", version.m_nCurrentMajor},
                          {"currentMinor", version.m_nCurrentMinor},
                          {"latestMajor", version.m_nLatestMajor},
                          {"latestMinor", version.m_nLatestMinor},
                          {"newer", version.m_bNewer},
                          {"infoUrl", version.m_szInfoUrl},
                          {"setupUrl", version.m_szSetupUrl},
                          {"detail", version.Detail().empty() ? json::Value() : json::Value(version.Detail())}};
    std::printf("%s\n", json::Text(out).c_str());
    return kExitOk;
  }
  // The minor number is padded to two digits: major 1 with minor 5 prints as 1.05, and minor 12 as
  // 1.12.
  std::printf("Current version: %d.%02d\n", version.m_nCurrentMajor, version.m_nCurrentMinor);
  std::printf("Latest version:  %d.%02d\n", version.m_nLatestMajor, version.m_nLatestMinor);
  std::printf("Newer:           %s\n", version.m_bNewer ? "yes" : "no");
  std::printf("Information:     %s\n", Printable(version.m_szInfoUrl).c_str());
  std::printf("Installer:       %s\n", Printable(version.m_szSetupUrl).c_str());
  if (!version.Detail().empty()) std::printf("Detail:          %s\n", Printable(version.Detail()).c_str());
  return kExitOk;
}

}  // namespace cobaltix::cli
