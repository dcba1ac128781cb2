/*
 * Checks the skin's fonts and popup menus language by language. Each half has a table of rows, a
 * parameterised suite that takes one row from GetParam and compares freshly created objects with
 * it, and a plain test for what does not depend on the language. The PrintTo overloads supply the
 * text gtest shows for a row. Values such as -1, 8 and 12 are in the tables to pin the fall-back
 * to English.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>

#include "tests/support/CaseName.h"
#include "ui/skin/CLocalFonts.h"
#include "ui/skin/CPopupMenus.h"

namespace cobaltix {
namespace {

struct FontCase {
  int language;
  const char* face;
  const char* cjkFallback;
};

void PrintTo(const FontCase& c, std::ostream* os) { *os << "language " << c.language << " " << c.face; }

class LocalFonts : public testing::TestWithParam<FontCase> {};

TEST_P(LocalFonts, DesignedFaceFirstThenFallbacksBoldAtTheTabledSizes) {
  const FontCase& c = GetParam();
  CLocalFonts fonts;
  for (const QFont* font : {&fonts.TextFont(c.language), &fonts.LargeFont(c.language)}) {
    const QStringList families = font->families();
    // Stops the test on a short list, since families[0] below would read out of range on an empty
    // one.
    ASSERT_GE(families.size(), 4);
    EXPECT_EQ(families[0], c.face);
    EXPECT_TRUE(families.contains(c.cjkFallback));
    EXPECT_TRUE(families.contains("DejaVu Sans"));
    EXPECT_TRUE(font->bold());
  }
  EXPECT_EQ(fonts.TextFont(c.language).pixelSize(), 16);
  EXPECT_EQ(fonts.LargeFont(c.language).pixelSize(), 20);
}

// Language 6 changes only the first face, while language 7 changes both the first face and the CJK
// fallback.
INSTANTIATE_TEST_SUITE_P(
    Languages, LocalFonts,
    testing::Values(FontCase{0, "Segoe UI", "Noto Sans CJK SC"}, FontCase{3, "Segoe UI", "Noto Sans CJK SC"},
                    FontCase{5, "Segoe UI", "Noto Sans CJK SC"}, FontCase{6, "SimSun", "Noto Sans CJK SC"},
                    FontCase{7, "Meiryo UI", "Noto Sans CJK JP"},
                    // Out of range: the English fonts.
                    FontCase{8, "Segoe UI", "Noto Sans CJK SC"}, FontCase{-1, "Segoe UI", "Noto Sans CJK SC"}),
    test::ReadableCaseName{});

TEST(LocalFonts, OneTitleFontInSegoeUi) {
  CLocalFonts fonts;
  // value(0) gives an empty string for an empty list, so a missing family fails the comparison
  // instead of crashing.
  EXPECT_EQ(fonts.TitleFont().families().value(0), "Segoe UI");
  EXPECT_EQ(fonts.TitleFont().pixelSize(), 24);
  EXPECT_TRUE(fonts.TitleFont().bold());
}

struct MenuCase {
  int language;
  int menuId;
  const char* licence;
  const char* about;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << "language " << c.language << " menu " << c.menuId; }

class PopupMenus : public testing::TestWithParam<MenuCase> {};

TEST_P(PopupMenus, ResourceCommandsAndCaptionsByLanguage) {
  const MenuCase& c = GetParam();
  EXPECT_EQ(CPopupMenus::MenuResourceId(c.language), c.menuId);
  // The menu is created with nullptr, so the unique_ptr is what deletes it.
  std::unique_ptr<QMenu> menu(CPopupMenus::Create(c.language, nullptr));
  const QList<QAction*> actions = menu->actions();
  // A separator would count as an action too, so this also pins that there is none.
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->data().toInt(), CPopupMenus::kCmdLicence);
  EXPECT_EQ(actions[0]->text(), QString::fromUtf8(c.licence));
  EXPECT_EQ(actions[1]->data().toInt(), CPopupMenus::kCmdAbout);
  EXPECT_EQ(actions[1]->text(), QString::fromUtf8(c.about));
}

INSTANTIATE_TEST_SUITE_P(Languages, PopupMenus,
                         testing::Values(MenuCase{0, 132, "End User License Agreement", "About Cobaltix"},
                                         MenuCase{3, 132, "End User License Agreement", "About Cobaltix"},
                                         MenuCase{6, 133, "最终用户许可协议", "关于 Cobaltix"},
                                         MenuCase{7, 134, "使用許諾契約書", "バージョン情報"},
                                         MenuCase{12, 132, "End User License Agreement", "About Cobaltix"}),
                         test::ReadableCaseName{});

// Each call has one wrong half: an unknown menu with a known command, then a known menu with an
// unknown command.
TEST(PopupMenus, UnknownResourceOrCommandHasNoCaption) {
  EXPECT_TRUE(CPopupMenus::Caption(135, CPopupMenus::kCmdAbout).isEmpty());
  EXPECT_TRUE(CPopupMenus::Caption(CPopupMenus::kMenuEnglish, 32773).isEmpty());
}

}  // namespace
}  // namespace cobaltix
