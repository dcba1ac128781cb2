/*
 * Checks how INI text is looked up by section and key, with a fallback for what is absent. Most
 * cases hand the text straight to the reader through LoadText and ask for one value. The last two
 * go through Load, once with no file there and once with a real one. An empty value counts as
 * absent, names match in any case, and a section that appears twice is searched as one.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "common/CProfileReader.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

// One lookup in one text. A maxChars of npos sets no limit on the length.
struct LookupCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  size_t maxChars;
  const char* expected;  // nullptr: the fallback "<none>"
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class ProfileLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(ProfileLookup, ReadsLikeTheProfileFunctions) {
  const LookupCase& c = GetParam();
  CProfileReader reader;
  reader.LoadText(c.text);
  EXPECT_EQ(reader.GetString(c.section, c.key, "<none>", c.maxChars), c.expected ? c.expected : "<none>");
}

// Only one pair of quotes is removed, so ""q"" becomes "q" with its inner pair kept. The length
// limit counts characters, not bytes: a limit of 2 keeps two umlauts, which are four bytes. A
// semicolon starts a comment only at the start of a line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileLookup,
    testing::Values(
        LookupCase{"plain", "[A]\nKey=Value\n", "A", "Key", std::string::npos, "Value"},
        LookupCase{"section_and_key_case", "[Firmware]\nMODEL=x\n", "firmware", "Model", std::string::npos, "x"},
        LookupCase{"value_case_kept", "[A]\nk=MiXeD\n", "A", "K", std::string::npos, "MiXeD"},
        LookupCase{"blanks_trimmed", "[A]\n  k \t=   v w  \r\n", "A", "k", std::string::npos, "v w"},
        LookupCase{"quotes_removed_once", "[A]\nk=\"\"q\"\"\n", "A", "k", std::string::npos, "\"q\""},
        LookupCase{"empty_is_absent", "[A]\nk=\n", "A", "k", std::string::npos, nullptr},
        LookupCase{"first_duplicate_wins", "[A]\nk=1\nk=2\n", "A", "k", std::string::npos, "1"},
        LookupCase{"duplicate_section_searched", "[A]\nx=1\n[B]\n[A]\nk=2\n", "A", "k", std::string::npos, "2"},
        LookupCase{"comment_at_line_start", "[A]\n;k=1\nk=2\n", "A", "k", std::string::npos, "2"},
        LookupCase{"semicolon_inside_value", "[A]\nk=a;b\n", "A", "k", std::string::npos, "a;b"},
        LookupCase{"cut_to_capacity", "[A]\nk=123456789\n", "A", "k", 8, "12345678"},
        LookupCase{"cut_counts_characters", "[A]\nk=\xC3\xA4\xC3\xB6\xC3\xBC\n", "A", "k", 2, "\xC3\xA4\xC3\xB6"},
        LookupCase{"key_outside_section", "k=1\n[A]\n", "A", "k", std::string::npos, nullptr},
        LookupCase{"other_section", "[B]\nk=1\n", "A", "k", std::string::npos, nullptr},
        LookupCase{"bom_ignored", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", std::string::npos, "1"},
        LookupCase{"no_trailing_newline", "[A]\nk=last", "A", "k", std::string::npos, "last"}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// The fallback is for an absent or empty value only. Text with no leading number, such as abc,
// gives 0, and 12abc gives 12.
TEST(ProfileReader, IntegersReadTheLeadingNumber) {
  CProfileReader reader;
  reader.LoadText("[A]\na=42\nb=-7\nc=12abc\nd=abc\ne=\n");
  EXPECT_EQ(reader.GetInt("A", "a", 5), 42);
  EXPECT_EQ(reader.GetInt("A", "b", 5), -7);
  EXPECT_EQ(reader.GetInt("A", "c", 5), 12);
  EXPECT_EQ(reader.GetInt("A", "d", 5), 0);
  EXPECT_EQ(reader.GetInt("A", "e", 5), 5);
  EXPECT_EQ(reader.GetInt("A", "missing", 5), 5);
}

TEST(ProfileReader, MissingFileReadsAsEmpty) {
  test::TempDir dir;
  CProfileReader reader;
  // After a failed load the reader can still be asked and answers as if the text were empty, so
  // callers get their fallbacks.
  EXPECT_FALSE(reader.Load(dir / "absent.ini", 1 << 20, CRegularFile::Links::kFollow));
  EXPECT_FALSE(reader.HasSection("A"));
  EXPECT_EQ(reader.GetString("A", "k", "d"), "d");
}

TEST(ProfileReader, ReadsARealFileAndListsSectionsAndKeys) {
  test::TempDir dir;
  std::string path = dir.Write("x.ini", "[Disk0]\nVid=3A7C\n[disk1]\nPid=1\n[DISK0]\nModel=M\n");
  CProfileReader reader;
  ASSERT_TRUE(reader.Load(path, 1 << 20, CRegularFile::Links::kFollow));
  // DISK0 is the same section as Disk0, so it is listed once, in the spelling and at the place of
  // its first appearance. Its key Model joins Vid in the list below.
  EXPECT_EQ(reader.Sections(), (std::vector<std::string>{"Disk0", "disk1"}));
  EXPECT_EQ(reader.Keys("disk0"), (std::vector<std::string>{"Vid", "Model"}));
}

}  // namespace
}  // namespace cobaltix
