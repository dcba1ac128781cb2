// Which shared libraries each command of cobaltix-cli loads, as the dynamic loader reports
// them (LD_DEBUG=files names every library mapped, linked or opened at run time). Only the
// version check talks to the network, so only it may load libcurl and the TLS and HTTP/2
// libraries libcurl pulls in; the drive commands start without them. libcrypto (SHA-256)
// and libblkid (the volume lock's probe) are opened at run time by what uses them: a
// command that hashes nothing never loads libcrypto, and none starts with either.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/ProgramRun.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using test::LoopbackHttpServer;
using test::RunProgram;
using Env = std::vector<std::pair<std::string, std::string>>;

// libcurl and libraries only libcurl brings.
const char* const kNetworkLibraries[] = {"libcurl.so", "libssl.so", "libnghttp2.so",     "libssh2.so",
                                         "librtmp.so", "libpsl.so", "libgssapi_krb5.so", "libldap"};
constexpr char kCrypto[] = "libcrypto.so.3";
constexpr char kBlkid[] = "libblkid.so.1";

// How the loader came to map `library`: "needed" (linked, loaded at start), "dynamically
// loaded" (opened at run time), or empty when it did not load it.
std::string HowLoaded(const std::string& loaderLog, const std::string& library) {
  const std::regex line("file=[^ ;]*" + std::regex_replace(library, std::regex(R"([.+])"), R"(\$&)") +
                        R"( \[0\];  (needed|dynamically loaded) by)");
  std::smatch match;
  return std::regex_search(loaderLog, match, line) ? match[1].str() : std::string();
}

// The file names of the libraries the loader mapped, from its "file=NAME [0];" lines.
std::set<std::string> LoadedLibraries(const std::string& loaderLog) {
  static const std::regex kFileLine(R"(file=([^ \[;]+) \[)");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(loaderLog.begin(), loaderLog.end(), kFileLine); it != std::sregex_iterator();
       ++it) {
    const std::string path = (*it)[1];
    names.insert(path.substr(path.rfind('/') + 1));
  }
  return names;
}

bool LoadsNetworkLibrary(const std::set<std::string>& loaded, std::string& which) {
  for (const std::string& name : loaded) {
    for (const char* network : kNetworkLibraries) {
      if (name.rfind(network, 0) == 0) {
        which = name;
        return true;
      }
    }
  }
  return false;
}

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  // How libcrypto is loaded: "" never (nothing hashed), "dynamically loaded" when the
  // command hashes (a check shows the image's digest that an update names, a report hides
  // serial numbers).
  const char* crypto = "";
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class DriveCommandLoads : public testing::TestWithParam<CommandCase> {
 protected:
  test::TempDir m_dir;
};

TEST_P(DriveCommandLoads, NoNetworkLibrary) {
  const Env env = {{"COBALTIX_SIMULATION", COBALTIX_DEMO_SIMULATION},
                   {"COBALTIX_HISTORY", m_dir / "history.jsonl"},
                   {"COBALTIX_SETTINGS", m_dir / "absent.ini"},
                   {"LD_DEBUG", "files"}};
  const test::ProgramResult r = RunProgram(COBALTIX_CLI_PATH, GetParam().args, env);
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  const std::set<std::string> loaded = LoadedLibraries(r.err);
  // The observation itself works: the C library is always among them.
  ASSERT_TRUE(loaded.count("libc.so.6")) << r.err;
  std::string which;
  EXPECT_FALSE(LoadsNetworkLibrary(loaded, which)) << which << " was loaded";
  EXPECT_EQ(HowLoaded(r.err, kCrypto), GetParam().crypto) << r.err;
  // The simulated drives' volumes need no probe.
  EXPECT_EQ(HowLoaded(r.err, kBlkid), "") << r.err;
}

INSTANTIATE_TEST_SUITE_P(Commands, DriveCommandLoads,
                         testing::Values(CommandCase{"identify", {"identify", "/dev/sdb"}},
                                         CommandCase{"identify_json", {"identify", "/dev/sdb", "--json"}},
                                         CommandCase{"scan", {"scan", "--json"}},
                                         CommandCase{"check", {"check"}, "dynamically loaded"},
                                         CommandCase{"update", {"update", "--yes"}, "dynamically loaded"},
                                         CommandCase{"history", {"history"}},
                                         CommandCase{"report", {"report"}, "dynamically loaded"},
                                         // No server configured: the version alone, nothing loaded.
                                         CommandCase{"version_without_server", {"version"}}),
                         [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// The other side: the version check opens libcurl at run time and gets its answer through it.
TEST(VersionCheckLoads, LibcurlAtRunTimeAndAnswers) {
  LoopbackHttpServer server;
  server.Serve("/v.ini", LoopbackHttpServer::Reply::Ok("[FWU]\nMajor=9\nMinor=3\nURL=http://e/\n"));
  test::TempDir dir;
  const std::string settings = dir.Write("cobaltix.ini", "[Cobaltix]\nLanguage=0\nURL0=" + server.Url("/v.ini") + "\n");
  const test::ProgramResult r =
      RunProgram(COBALTIX_CLI_PATH, {"version"}, {{"COBALTIX_SETTINGS", settings}, {"LD_DEBUG", "files"}});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Latest version:  9.03"), std::string::npos) << r.out;
  EXPECT_TRUE(LoadedLibraries(r.err).count("libcurl.so.4")) << r.err;
  EXPECT_NE(r.err.find("file=libcurl.so.4 [0];  dynamically loaded by"), std::string::npos)
      << "libcurl is linked, not opened at run time:\n"
      << r.err;
}

}  // namespace
}  // namespace cobaltix
