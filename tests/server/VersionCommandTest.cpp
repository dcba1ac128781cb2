#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

// Runs cobaltix-cli with the settings file and returns what it printed.
std::string RunCli(const std::vector<std::string>& args, const std::string& settings, int& exitStatus) {
  int out[2];
  if (pipe(out) != 0) return {};
  std::vector<std::string> argvStrings = {COBALTIX_CLI_PATH};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string env = "COBALTIX_SETTINGS=" + settings;
  std::vector<char*> envp = {env.data(), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[1024];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

class VersionCommand : public testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_NE(text.find("\"newer\":true"), std::string::npos) << text;
  EXPECT_NE(text.find("\"infoUrl\":\"http://e/\\\"news\\\"\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"setupUrl\":\"http://e/Setup.run\""), std::string::npos) << text;
  EXPECT_EQ(server.Requests().at(0).Header("User-Agent"), "Valdren Tool-Client");
}

TEST_F(VersionCommand, TextShowsVersionsWithTwoMinorDigits) {
  int status = -1;
  std::string text = RunCli({"version"}, settings, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find("Latest version:  9.03"), std::string::npos) << text;
  EXPECT_NE(text.find("Newer:           yes"), std::string::npos) << text;
}

TEST_F(VersionCommand, WithoutAnAddressNothingIsAsked) {
  int status = -1;
  std::string text = RunCli({"version", "--json"}, dir.Write("empty.ini", "[Cobaltix]\n"), status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find("\"newer\":false"), std::string::npos) << text;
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
  EXPECT_NE(text.find("Information:     \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Installer:       \n"), std::string::npos) << text;
}

}  // namespace
}  // namespace cobaltix
