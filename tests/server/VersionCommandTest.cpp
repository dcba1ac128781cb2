/*
 * Runs the command-line program's version command as a child process against a loopback HTTP
 * server, and checks the exit status and the printed words or JSON. The fixture serves a version
 * file and writes a settings file whose URL0 leads to it, so a test follows one path: settings,
 * request, parsed answer, printed text. A test that needs something else serves another answer at
 * the same path, or passes other settings, before it runs the program.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

// Runs cobaltix-cli with the settings file, and nothing else of this process's
// environment, and returns what it printed.
std::string RunCli(const std::vector<std::string>& args, const std::string& settings, int& exitStatus) {
  std::vector<std::string> argv = {COBALTIX_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ChildOptions options;
  options.env = {{"COBALTIX_SETTINGS", settings}};
  // Variables set on the machine that runs the tests then cannot change the outcome.
  options.inheritEnvironment = false;
  const test::ProgramResult result = test::RunProgram(argv, options);
  exitStatus = result.exitStatus;
  return result.out;
}

class VersionCommand : public testing::Test {
 protected:
  void SetUp() override {
    // The quotation marks in URL are there for the JSON test, which expects them escaped, and the
    // one-digit Minor for the text test, which expects padding.
    server.Serve("/v.ini", Reply::Ok("[FWU]\nMajor=9\nMinor=3\nURL=http://e/\"news\"\nSetupURL=http://e/Setup.run\n"));
    settings = dir.Write("cobaltix.ini", "[Cobaltix]\nLanguage=0\nURL0=" + server.Url("/v.ini") + "\n");
  }
  LoopbackHttpServer server;
  test::TempDir dir;
  std::string settings;
};

TEST_F(VersionCommand, JsonCarriesTheCheckResult) {
  int status = -1;
  std::string text = RunCli({"version", "--json"}, settings, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find("\"latestMajor\":9"), std::string::npos) << text;
  EXPECT_NE(text.find("\"latestMinor\":3"), std::string::npos) << text;
  EXPECT_NE(text.find("\"currentMajor\":"), std::string::npos) << text;
  EXPECT_NE(text.find("\"currentMinor\":"), std::string::npos) << text;
  // This holds as long as the program's own version is below 9.3.
  EXPECT_NE(text.find("\"newer\":true"), std::string::npos) << text;
  EXPECT_NE(text.find("\"infoUrl\":\"http://e/\\\"news\\\"\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"setupUrl\":\"http://e/Setup.run\""), std::string::npos) << text;
  EXPECT_EQ(server.Requests().at(0).Header("User-Agent"), "Valdren Tool-Client");
}

TEST_F(VersionCommand, TextShowsVersionsWithTwoMinorDigits) {
  int status = -1;
  std::string text = RunCli({"version"}, settings, status);
  EXPECT_EQ(status, 0);
  // Minor 3 is printed as 03.
  EXPECT_NE(text.find("Latest version:  9.03"), std::string::npos) << text;
  EXPECT_NE(text.find("Newer:           yes"), std::string::npos) << text;
}

TEST_F(VersionCommand, WithoutAnAddressNothingIsAsked) {
  int status = -1;
  std::string text = RunCli({"version", "--json"}, dir.Write("empty.ini", "[Cobaltix]\n"), status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find("\"newer\":false"), std::string::npos) << text;
  // The server is running all the same, so a count of 0 shows that the program did not contact it.
  EXPECT_EQ(server.RequestCount(), 0u);
}

// The addresses come from the server: in words on a terminal, their control characters
// are shown as '?' so that a server cannot send escape sequences to it.
TEST_F(VersionCommand, TextKeepsTheServersControlCharactersOffTheTerminal) {
  server.Serve("/v.ini", Reply::Ok("[FWU]\nMajor=9\nMinor=3\nURL=http://e/\x1b[2J\nSetupURL=http://e/\x1b]0;x\x07\n"));
  int status = -1;
  std::string text = RunCli({"version"}, settings, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  // Addresses with control characters are no web addresses: the check offers nothing.
  EXPECT_NE(text.find("Newer:           no\n"), std::string::npos) << text;
  // The line break straight after the padding pins the value as empty.
  EXPECT_NE(text.find("Information:     \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Installer:       \n"), std::string::npos) << text;
}

}  // namespace
}  // namespace cobaltix
