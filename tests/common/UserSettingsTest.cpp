// The wizard's settings with real files in a temporary home: where the user's file is, the
// system-wide default under the user's choice, and that only the language is the user's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "common/CSettingsFile.h"
#include "common/UserSettings.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

// Sets or removes an environment variable for the length of a test, then puts it back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

const std::string kSystem =
    "[Cobaltix]\n"
    "Language=3\n"
    "EnableLanguage=FF\n"
    "URL0=http://fw.example.com/en/version.ini\n"
    "Publisher=Valdren Publisher\n"
    "PublisherCA=/etc/valdren/ca.pem\n";

TEST(UserSettings, UserFileFollowsTheBaseDirectoryRules) {
  struct Case {
    const char* what;
    std::optional<std::string> configHome;
    std::optional<std::string> home;
    std::string expected;
  } cases[] = {
      {"XDG_CONFIG_HOME", "/srv/config", "/home/ann", "/srv/config/cobaltix/cobaltix.ini"},
      {"no XDG_CONFIG_HOME", std::nullopt, "/home/ann", "/home/ann/.config/cobaltix/cobaltix.ini"},
      {"empty XDG_CONFIG_HOME", "", "/home/ann", "/home/ann/.config/cobaltix/cobaltix.ini"},
      {"relative XDG_CONFIG_HOME is ignored", "config", "/home/ann", "/home/ann/.config/cobaltix/cobaltix.ini"},
      {"no home at all", std::nullopt, std::nullopt, ""},
      {"relative home", std::nullopt, "ann", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedVariable configHome("XDG_CONFIG_HOME", c.configHome);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(UserSettings::UserPathFromEnvironment(), c.expected);
  }
}

TEST(UserSettings, LanguageChoiceGoesToTheUserAndLeavesTheSystemFile) {
  test::TempDir dir;
  const std::string system = dir.Write("etc/cobaltix.ini", kSystem);
  ScopedVariable settingsFile("COBALTIX_SETTINGS", system);
  ScopedVariable configHome("XDG_CONFIG_HOME", std::nullopt);
  ScopedVariable home("HOME", dir / "home");
  UserSettings settings = UserSettings::FromEnvironment();
  ASSERT_EQ(settings.SystemPath(), system);
  ASSERT_EQ(settings.UserPath(), dir / "home/.config/cobaltix/cobaltix.ini");

  // No choice yet: the system-wide default.
  EXPECT_EQ(settings.Language(), 3);
  ASSERT_TRUE(settings.SetLanguage(5));
  EXPECT_EQ(settings.Language(), 5);
  EXPECT_EQ(test::ReadFile(system), kSystem);
  EXPECT_EQ(test::ReadFile(settings.UserPath()), "[Cobaltix]\nLanguage=5\n");
  // The folders made for it are the user's alone.
  struct stat st {};
  ASSERT_EQ(stat((dir / "home/.config/cobaltix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Another user, or the same one with the file gone, sees the system default again.
  EXPECT_EQ(UserSettings(system, dir / "other/cobaltix.ini").Language(), 3);
  // A later start reads the choice back; changing it keeps one line.
  UserSettings again(system, settings.UserPath());
  EXPECT_EQ(again.Language(), 5);
  ASSERT_TRUE(again.SetLanguage(1));
  EXPECT_EQ(test::ReadFile(settings.UserPath()), "[Cobaltix]\nLanguage=1\n");
}

TEST(UserSettings, OnlyTheLanguageIsTheUsers) {
  test::TempDir dir;
  const std::string system = dir.Write("etc/cobaltix.ini", kSystem);
  // A user file that tries to name its own server and trust anchors.
  const std::string user = dir.Write("config/cobaltix/cobaltix.ini",
                                     "[Cobaltix]\nLanguage=2\nEnableLanguage=01\nURL0=http://evil.example/v.ini\n"
                                     "Publisher=Someone Else\nPublisherCA=/tmp/ca.pem\n");
  UserSettings settings(system, user);
  EXPECT_EQ(settings.Language(), 2);
  EXPECT_EQ(settings.OfferedLanguages(), 0xFFu);
  EXPECT_EQ(settings.ServerUrl(0), "http://fw.example.com/en/version.ini");
  EXPECT_EQ(settings.Publisher(), "Valdren Publisher");
  EXPECT_EQ(settings.PublisherCa(), "/etc/valdren/ca.pem");

  // Nothing but the language is written, and never into the system-wide file.
  const std::string userBefore = test::ReadFile(user);
  for (const char* key : {"URL0", "Publisher", "PublisherCA", "EnableLanguage"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(settings.Set(key, "x"));
  }
  EXPECT_EQ(test::ReadFile(system), kSystem);
  EXPECT_EQ(test::ReadFile(user), userBefore);
  // The key is matched as the reader matches it.
  EXPECT_TRUE(settings.Set("language", "4"));
  EXPECT_EQ(settings.Language(), 4);
  EXPECT_EQ(test::ReadFile(system), kSystem);
}

TEST(UserSettings, NoWhereToKeepTheChoice) {
  test::TempDir dir;
  const std::string system = dir.Write("etc/cobaltix.ini", kSystem);
  // No home: the default still reads, the choice is not kept.
  UserSettings homeless(system, "");
  EXPECT_EQ(homeless.Language(), 3);
  EXPECT_FALSE(homeless.SetLanguage(1));
  // A file where the folder should be.
  dir.Write("blocked/cobaltix", "not a folder");
  UserSettings blocked(system, dir / "blocked/cobaltix/cobaltix.ini");
  EXPECT_FALSE(blocked.SetLanguage(1));
  EXPECT_EQ(blocked.Language(), 3);
  EXPECT_EQ(test::ReadFile(system), kSystem);
}

}  // namespace
}  // namespace cobaltix
