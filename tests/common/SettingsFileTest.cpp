/*
 * Checks that CSettingsFile reads values from an INI file with fallbacks for bad ones, and that it
 * changes a single line while leaving the rest of the file as it was. The writing tests put a
 * small file into a temporary folder, call SetLanguage or Set, and compare the whole file byte by
 * byte, so a lost comment or changed line ending shows up. A table of one-line sections then
 * covers how the language, the language mask and the server address are parsed. Apart from one
 * test that sets an environment variable and removes it again, the tests leave nothing behind for
 * each other.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/CSettingsFile.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

// Holds several traps for a line editor: a Language key in a foreign section, an indented comment,
// blanks around an equals sign, a key in lower case and a section after the one being changed.
const std::string kOriginal =
    "; Cobaltix settings, installed by the package\n"
    "[Other]\n"
    "Language=5\n"
    "\n"
    "[Cobaltix]\n"
    "  ; the server per language\n"
    "URL0 = http://fw.example.com/en/version.ini\n"
    "language=2\n"
    "EnableLanguage=C1\n"
    "\n"
    "[Tail]\n"
    "x=y\n";

TEST(SettingsFile, LanguageRoundTripKeepsEveryOtherLine) {
  test::TempDir dir;
  CSettingsFile settings(dir.Write("cobaltix.ini", kOriginal));
  // The answer is 2 and not 5: the key counts only inside [Cobaltix], and its case does not
  // matter.
  EXPECT_EQ(settings.Language(), 2);
  ASSERT_TRUE(settings.SetLanguage(6));
  EXPECT_EQ(settings.Language(), 6);
  std::string expected = kOriginal;
  // The search is case-sensitive, so it passes over "Language=5" in [Other]. The 10 is the length
  // of "language=2", and the key keeps its lower-case spelling in the file.
  expected.replace(expected.find("language=2"), 10, "language=6");
  EXPECT_EQ(test::ReadFile(settings.Path()), expected);
  EXPECT_EQ(settings.ServerUrl(0), "http://fw.example.com/en/version.ini");
  // The mask is hexadecimal text without a prefix, so "C1" reads as 0xC1.
  EXPECT_EQ(settings.OfferedLanguages(), 0xC1u);
}

TEST(SettingsFile, MissingKeyIsAddedToItsSection) {
  test::TempDir dir;
  CSettingsFile settings(dir.Write("cobaltix.ini", "[Cobaltix]\nURL0=http://a/v.ini\n\n[Tail]\nx=y"));
  ASSERT_TRUE(settings.SetLanguage(7));
  // The new line goes after the section's last entry and before the blank line, which keeps
  // separating the sections. The missing line feed at the end of the file stays missing.
  EXPECT_EQ(test::ReadFile(settings.Path()), "[Cobaltix]\nURL0=http://a/v.ini\nLanguage=7\n\n[Tail]\nx=y");
  EXPECT_EQ(settings.Language(), 7);
}

TEST(SettingsFile, MissingSectionAndFileAreCreated) {
  test::TempDir dir;
  CSettingsFile withOther(dir.Write("a.ini", "[Other]\nk=v"));
  ASSERT_TRUE(withOther.SetLanguage(1));
  // The old text did not end in a line feed, so one is put in first; otherwise the header would be
  // glued to "k=v".
  EXPECT_EQ(test::ReadFile(withOther.Path()), "[Other]\nk=v\n[Cobaltix]\nLanguage=1\n");

  CSettingsFile absent(dir / "new.ini");
  EXPECT_EQ(absent.Language(), 0);  // reading an absent file is quiet
  ASSERT_TRUE(absent.SetLanguage(3));
  EXPECT_EQ(test::ReadFile(absent.Path()), "[Cobaltix]\nLanguage=3\n");
}

TEST(SettingsFile, ByteOrderMarkIsKept) {
  test::TempDir dir;
  // The three mark bytes stand directly before the header. If they were taken as part of it, the
  // section would not be found and a second one would be added.
  CSettingsFile settings(dir.Write("cobaltix.ini", "\xEF\xBB\xBF[Cobaltix]\nLanguage=1\n"));
  ASSERT_TRUE(settings.SetLanguage(2));
  EXPECT_EQ(test::ReadFile(settings.Path()), "\xEF\xBB\xBF[Cobaltix]\nLanguage=2\n");
  EXPECT_EQ(settings.Language(), 2);
}

TEST(SettingsFile, WriteReplacesAtomicallyAndKeepsTheMode) {
  test::TempDir dir;
  std::string path = dir.Write("cobaltix.ini", "[Cobaltix]\r\nLanguage=0\r\n");
  // Sets the mode explicitly, because the one a new file gets depends on the umask. The
  // replacement file must take over exactly this mode.
  chmod(path.c_str(), 0640);
  struct stat before {};
  stat(path.c_str(), &before);
  CSettingsFile settings(path);
  ASSERT_TRUE(settings.SetLanguage(4));
  // The changed line keeps its CRLF ending too.
  EXPECT_EQ(test::ReadFile(path), "[Cobaltix]\r\nLanguage=4\r\n");
  struct stat after {};
  stat(path.c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over the old one
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(SettingsFile, RefusesWhatCannotBeOneLine) {
  test::TempDir dir;
  CSettingsFile settings(dir.Write("cobaltix.ini", "[Cobaltix]\nURL0=http://a/v.ini\n"));
  // Written as it stands, this value would end its own line and start a second [Cobaltix] section
  // with a Publisher key, so Set has to refuse it.
  EXPECT_FALSE(settings.Set("URL0", "http://evil/\n[Cobaltix]\nPublisher=x"));
  // Languages run from 0 to 7, so 8 is the first value out of range.
  EXPECT_FALSE(settings.SetLanguage(8));
  EXPECT_EQ(settings.ServerUrl(0), "http://a/v.ini");
  // The store does not create missing folders, so the write fails.
  EXPECT_FALSE(CSettingsFile(dir / "no-such-folder/cobaltix.ini").SetLanguage(1));
}

TEST(SettingsFile, ValuesWithBlanksOrQuotesSurviveTheRoundTrip) {
  test::TempDir dir;
  CSettingsFile settings(dir / "cobaltix.ini");
  // Blanks at the ends of a value must not be trimmed away on the way through the file.
  ASSERT_TRUE(settings.Set("Publisher", " Valdren Storage "));
  EXPECT_EQ(settings.Publisher(), " Valdren Storage ");
  // The reader strips a surrounding pair of quotes, as the url_quoted case below shows, so a value
  // with quotes of its own would lose them if it were written unchanged.
  ASSERT_TRUE(settings.Set("Publisher", "\"quoted\""));
  EXPECT_EQ(settings.Publisher(), "\"quoted\"");
}

TEST(SettingsFile, EnvironmentNamesTheFile) {
  test::TempDir dir;
  std::string path = dir.Write("env.ini", "[Cobaltix]\nLanguage=7\n");
  setenv(CSettingsFile::kPathVariable, path.c_str(), 1);
  CSettingsFile settings = CSettingsFile::FromEnvironment();
  // Removed before the checks, so that a failing one cannot leave the variable set for later
  // tests. The settings object already holds its path by then.
  unsetenv(CSettingsFile::kPathVariable);
  EXPECT_EQ(settings.Path(), path);
  EXPECT_EQ(settings.Language(), 7);
  EXPECT_EQ(CSettingsFile::FromEnvironment().Path(), CSettingsFile::kDefaultPath);
}

// Each row gives all three expected values, so a case for one key also shows that the others keep
// their defaults: language 0, mask 0xFF and an empty address.
struct ValueCase {
  const char* name;
  const char* section;  // body of [Cobaltix]
  int language;
  uint32_t offered;
  const char* url0;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class SettingsValues : public testing::TestWithParam<ValueCase> {};

TEST_P(SettingsValues, ReadLikeTheRegistryValues) {
  const ValueCase& c = GetParam();
  test::TempDir dir;
  CSettingsFile settings(dir.Write("cobaltix.ini", std::string("[Cobaltix]\n") + c.section));
  EXPECT_EQ(settings.Language(), c.language);
  EXPECT_EQ(settings.OfferedLanguages(), c.offered);
  EXPECT_EQ(settings.ServerUrl(0), c.url0);
}

// 261 characters: one more than an address may have.
const std::string kLongUrlLine = "URL0=http://h/" + std::string(252, 'a') + "\n";

// The mask is read up to the first character that is not hex, so "3g7" gives 3, and just its low 8
// bits count, so 1C1 gives C1. A result of zero offers all languages. For 80000001 the saturated
// value 7FFFFFFF ends in FF, whereas plain truncation would give 01. A mask text of 31 characters
// is still read, while one of 32 counts as absent. The long address is held as a bare pointer into
// kLongUrlLine, which must therefore outlive the cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsValues,
    testing::Values(ValueCase{"empty", "", 0, 0xFF, ""}, ValueCase{"language_7", "Language=7\n", 7, 0xFF, ""},
                    ValueCase{"language_8_out_of_range", "Language=8\n", 0, 0xFF, ""},
                    ValueCase{"language_negative", "Language=-1\n", 0, 0xFF, ""},
                    ValueCase{"language_not_a_number", "Language=six\n", 0, 0xFF, ""},
                    ValueCase{"language_trailing_text", "Language=6x\n", 0, 0xFF, ""},
                    ValueCase{"enable_c1", "EnableLanguage=C1\n", 0, 0xC1, ""},
                    ValueCase{"enable_prefix_and_blanks", "EnableLanguage=  0x1f\n", 0, 0x1F, ""},
                    ValueCase{"enable_stops_at_non_hex", "EnableLanguage=3g7\n", 0, 0x03, ""},
                    ValueCase{"enable_zero_offers_all", "EnableLanguage=0\n", 0, 0xFF, ""},
                    ValueCase{"enable_not_hex_offers_all", "EnableLanguage=zz\n", 0, 0xFF, ""},
                    ValueCase{"enable_high_bits_ignored", "EnableLanguage=1C1\n", 0, 0xC1, ""},
                    // The mask is a 32-bit long: a larger number saturates like wcstol's overflow.
                    ValueCase{"enable_above_32_bits_saturates", "EnableLanguage=100000000\n", 0, 0xFF, ""},
                    ValueCase{"enable_above_long_max_saturates", "EnableLanguage=80000001\n", 0, 0xFF, ""},
                    ValueCase{"enable_31_characters", "EnableLanguage=0000000000000000000000000000001\n", 0, 0x01, ""},
                    ValueCase{"enable_too_long_offers_all", "EnableLanguage=00000000000000000000000000000001\n", 0,
                              0xFF, ""},
                    ValueCase{"url_too_long_reads_as_absent", kLongUrlLine.c_str(), 0, 0xFF, ""},
                    ValueCase{"url_quoted", "URL0=\"http://a/v.ini\"\n", 0, 0xFF, "http://a/v.ini"}),
    [](const testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

}  // namespace
}  // namespace cobaltix
