/*
 * Checks how another program is started from an open descriptor and how web pages are opened on
 * Linux. The start tests judge by the returned value and by a file the child leaves behind. The
 * address filter is tested through a recording opener, then on the Linux opener itself. The last
 * test edits the environment of the whole test process, so it clears its variables before it
 * leaves.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/linux/LinuxProcessStarter.h"
#include "platform/linux/LinuxWebPageOpener.h"
#include "server/InfoPage.h"
#include "tests/support/CiSkip.h"
#include "tests/support/RecordingWebPageOpener.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

std::string WaitForFile(const std::string& path) {
  // Waits at most 1000 × 10 ms, about 10 seconds, then reads anyway, so the caller must check for
  // empty text. Existence is enough only because the script renames a finished file into place.
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return test::ReadFile(path);
}

TEST(LinuxProcessStarter, StartsTheOpenFileInANewSessionWithItsArguments) {
  test::TempDir dir;
  std::string out = dir / "out.txt";
  // Writes its arguments and its session id, then publishes the file in one step.
  std::string script = dir.Write("Setup.run",
                                 "#!/bin/sh\n"
                                 "set -- \"$@\" \"$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                                 "printf '%s|' \"$@\" > \"" +
                                     out +
                                     ".part\"\n"
                                     "mv \"" +
                                     out + ".part\" \"" + out + "\"\n");
  chmod(script.c_str(), 0700);
  // The interpreter of a #! script reopens it after the exec, when a close-on-exec descriptor is
  // already closed, so this flag tests that case too.
  int fd = open(script.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The name is gone before the start: only the open file can run.
  unlink(script.c_str());
  LinuxProcessStarter starter;
  ASSERT_TRUE(starter.StartDetached(fd, script, {"-P"}));
  close(fd);
  std::string text = WaitForFile(out);
  ASSERT_FALSE(text.empty()) << "the started program did not run";
  EXPECT_EQ(text.substr(0, 3), "-P|");
  // Drops the leading "-P|" and the final "|": "-P|1234|" has 8 characters, so substr(3, 4) gives
  // "1234".
  std::string session = text.substr(3, text.size() - 4);
  EXPECT_NE(session, std::to_string(getsid(0)));
}

TEST(LinuxProcessStarter, ReportsAFileThatCannotRun) {
  test::TempDir dir;
  std::string path = dir.Write("not-executable", "just text");
  // Without any execute bit even root cannot run the file, so the result does not depend on who
  // runs the test.
  chmod(path.c_str(), 0600);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LinuxProcessStarter starter;
  EXPECT_FALSE(starter.StartDetached(fd, path, {"-P"}));
  close(fd);
}

struct PageCase {
  const char* url;
  bool opened;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class InfoPage : public testing::TestWithParam<PageCase> {};

TEST_P(InfoPage, OnlyWebAddressesAreOpened) {
  test::RecordingWebPageOpener opener;
  EXPECT_EQ(OpenInfoPage(opener, GetParam().url), GetParam().opened);
  // Counts calls as well, so a refused address that still reached the opener would fail.
  EXPECT_EQ(opener.opened.size(), GetParam().opened ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, InfoPage,
                         testing::Values(PageCase{"http://fw.example.com/news.html", true},
                                         PageCase{"HTTPS://fw.example.com/news.html?lang=6", true},
                                         PageCase{"file:///etc/shadow", false}, PageCase{"javascript:alert(1)", false},
                                         PageCase{"ftp://fw.example.com/", false}, PageCase{"--help", false},
                                         PageCase{"http://", false}, PageCase{"", false}));

TEST(LinuxWebPageOpener, RefusesOtherSchemesWithoutStartingAnything) {
  LinuxWebPageOpener opener;
  EXPECT_FALSE(opener.OpenWebPage("file:///etc/shadow"));
  EXPECT_FALSE(opener.OpenWebPage("-d http://x"));
}

TEST(LinuxWebPageOpener, BrowserRunsAsTheInvokingUser) {
  if (geteuid() != 0) {
    setenv("SUDO_UID", "1000", 1);
    EXPECT_EQ(LinuxWebPageOpener::InvokingUser(), std::nullopt);  // not root: nothing to change
    unsetenv("SUDO_UID");
    COBALTIX_SKIP_OUTSIDE_CI(
        "the browser changes user only when the program runs as root; run the test as root to "
        "check which user it takes");
  }
  // A test run started through sudo already carries SUDO_UID.
  unsetenv("SUDO_UID");
  unsetenv("PKEXEC_UID");
  EXPECT_EQ(LinuxWebPageOpener::InvokingUser(), std::nullopt);
  setenv("PKEXEC_UID", "1001", 1);
  EXPECT_EQ(LinuxWebPageOpener::InvokingUser(), 1001u);
  setenv("SUDO_UID", "1000", 1);
  // With both variables set, SUDO_UID wins over PKEXEC_UID.
  EXPECT_EQ(LinuxWebPageOpener::InvokingUser(), 1000u);
  setenv("SUDO_UID", "0", 1);  // root itself is never the invoking user
  EXPECT_EQ(LinuxWebPageOpener::InvokingUser(), 1001u);
  unsetenv("SUDO_UID");
  unsetenv("PKEXEC_UID");
}

}  // namespace
}  // namespace cobaltix
