#include <gtest/gtest.h>

#include <ostream>

#include <regex>
#include <string>

#include "common/StringTable.h"

namespace cobaltix {
namespace {

struct TextCase {
  int language;
  int baseId;
  const char* expected;
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const TextCase& c, std::ostream* os) { *os << "language " << c.language << ", text " << c.baseId; }

class LocalText : public testing::TestWithParam<TextCase> {};

TEST_P(LocalText, IsTheTablesText) {
  const TextCase& c = GetParam();
  EXPECT_EQ(GetLocalString(c.language, c.baseId), c.expected);
}

// Trailing and doubled blanks, escaped quotes and line feeds belong to the texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalText,
    testing::Values(
        TextCase{0, kStrHomeIntro, "This update utility updates the firmware built in the device. "},
        TextCase{0, kStrOnBattery,
                 "Firmware update will not be started while the PC is running on battery power.  \nPlease connect "
                 "the AC adapter to your PC."},
        TextCase{0, kStrNewVersionReleased, "The latest version of \"Cobaltix\" has been released.  "},
        TextCase{0, kStrSelfUpdateFailed, "Fail to update \"Cobaltix.\""}, TextCase{0, kStrEulaSubheading, " "},
        TextCase{0, kStrVersionLabel, "Version: "},
        TextCase{0, kStrUpdateSucceeded, "The firmware update successfully completed. \nFW Version: %s"},
        // Languages without a table of their own read the English one.
        TextCase{3, kStrNext, "Next"}, TextCase{5, kStrOk, "OK"}, TextCase{-1, kStrCancel, "Cancel"},
        TextCase{9, kStrYes, "Yes"},
        // The Japanese label carries no trailing blank; the about box relies on that.
        TextCase{7, kStrVersionLabel, "Version:"}, TextCase{6, kStrNext, "下一步"}, TextCase{7, kStrNext, "次へ"},
        // The title is the product name in every language.
        TextCase{0, kTitleStringId, "Cobaltix"}, TextCase{6, kTitleStringId, "Cobaltix"},
        TextCase{7, kTitleStringId, "Cobaltix"},
        // Every language is listed under its own name whatever the language shown.
        TextCase{0, kStrLanguageName0 + 6, "简体中文"}, TextCase{6, kStrLanguageName0 + 1, "Français"},
        TextCase{7, kStrLanguageName0 + 7, "日本語"}, TextCase{0, 1001, ""}),
    [](const testing::TestParamInfo<TextCase>& info) {
      const int language = info.param.language;
      return "language" + (language < 0 ? "Minus" + std::to_string(-language) : std::to_string(language)) + "_text" +
             std::to_string(info.param.baseId);
    });

TEST(StringTable, LanguageIdOffset) {
  EXPECT_EQ(LanguageIdOffset(0), 0);
  EXPECT_EQ(LanguageIdOffset(5), 0);
  EXPECT_EQ(LanguageIdOffset(6), 6000);
  EXPECT_EQ(LanguageIdOffset(7), 7000);
  EXPECT_EQ(LanguageIdOffset(8), 0);
  EXPECT_EQ(LanguageIdOffset(-7), 0);
}

TEST(StringTable, EnglishTableHoldsEveryBaseId) {
  const std::vector<int> expected = {1000, 1010, 1011, 1012, 1020, 1030, 1031, 1040,          1041, 1050, 1060, 1061,
                                     1070, 1071, 1072, 1073, 1074, 1075, 1080, 1081,          1090, 1091, 1100, 1120,
                                     1130, 1140, 1150, 1160, 1170, 1180, 1185, 1186,          1200, 1210, 1220, 1230,
                                     1231, 1232, 1233, 1240, 1241, 1242, 1243, 1244,          1245, 1246, 1247, 1250,
                                     1251, 1252, 1253, 1254, 1255, 1256, 1257, kTitleStringId};
  EXPECT_EQ(StringTableIds(0), expected);
}

// Each translated table holds exactly the English base ids (without the title) at its offset.
TEST(StringTable, TranslatedTablesHoldTheSameIds) {
  std::vector<int> base = StringTableIds(0);
  base.erase(std::remove(base.begin(), base.end(), kTitleStringId), base.end());
  for (int offset : {6000, 7000}) {
    std::vector<int> shifted;
    for (int id : StringTableIds(offset)) shifted.push_back(id - offset);
    EXPECT_EQ(shifted, base) << "offset " << offset;
  }
}

std::vector<std::string> Placeholders(const std::string& text) {
  static const std::regex kPlaceholder("%l?[sdiu%]");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kPlaceholder); it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}

// A translation keeps the placeholders (in order) and the line breaks of the English text,
// since callers fill the one and lay out the text by the other.
TEST(StringTable, TranslationsKeepPlaceholdersAndLineBreaks) {
  for (int language : {kLanguageChinese, kLanguageJapanese}) {
    for (int id : StringTableIds(0)) {
      if (id == kTitleStringId) continue;
      const std::string english = GetLocalString(0, id);
      const std::string translated = GetLocalString(language, id);
      SCOPED_TRACE(testing::Message() << "language " << language << " id " << id);
      EXPECT_FALSE(translated.empty());
      EXPECT_EQ(Placeholders(translated), Placeholders(english));
      EXPECT_EQ(std::count(translated.begin(), translated.end(), '\n'),
                std::count(english.begin(), english.end(), '\n'));
    }
  }
}

TEST(StringTable, LanguageNamesAreTheSameInEveryTable) {
  for (int n = 0; n < kLanguageCount; ++n) {
    const std::string english = GetLocalString(0, kStrLanguageName0 + n);
    EXPECT_FALSE(english.empty());
    EXPECT_EQ(GetLocalString(kLanguageChinese, kStrLanguageName0 + n), english);
    EXPECT_EQ(GetLocalString(kLanguageJapanese, kStrLanguageName0 + n), english);
  }
}

struct FormatCase {
  const char* format;
  std::vector<std::string> args;
  const char* expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << '"' << c.format << '"';
  for (const std::string& a : c.args) *os << ", \"" << a << '"';
}

class FormatTextCases : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTextCases, FillsPlaceholdersOnly) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatText(c.format, c.args), c.expected);
}

// Arguments are copied verbatim: a revision such as "%s%n" must never be read as a format.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTextCases,
    testing::Values(FormatCase{"FW Version: %s", {"0042"}, "FW Version: 0042"},
                    FormatCase{"%s %s", {"Version: ", "1.2.3"}, "Version:  1.2.3"},
                    FormatCase{"%s", {"%s%n%x%%"}, "%s%n%x%%"}, FormatCase{"%d of %ls", {"3", "9"}, "3 of 9"},
                    FormatCase{"100%% done", {}, "100% done"}, FormatCase{"missing %s here", {}, "missing  here"},
                    FormatCase{"extra %s", {"a", "b"}, "extra a"},
                    FormatCase{"other %x %5s end %", {"a"}, "other %x %5s end %"}, FormatCase{"", {"a"}, ""}),
    [](const testing::TestParamInfo<FormatCase>& info) { return "format" + std::to_string(info.index); });

TEST(StringTable, FormatLocalStringFillsTheRevision) {
  EXPECT_EQ(FormatLocalString(0, kStrUpdateSucceeded, {"A1B2"}),
            "The firmware update successfully completed. \nFW Version: A1B2");
  const std::string japanese = FormatLocalString(kLanguageJapanese, kStrUpdateSucceeded, {"A1B2"});
  EXPECT_NE(japanese.find("A1B2"), std::string::npos);
  EXPECT_EQ(japanese.find("%s"), std::string::npos);
  EXPECT_EQ(FormatLocalString(kLanguageJapanese, kStrUpdateSucceeded, {"%s"}).find("%s%s"), std::string::npos);
}

}  // namespace
}  // namespace cobaltix
