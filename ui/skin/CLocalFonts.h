#pragma once
// The seventeen fonts of the user interface: a text and a large font for each of the eight
// languages and one title font. Made once, so a change of language never creates fonts.
#include <QFont>
#include <QString>
#include <QStringList>
#include <array>

#include "common/StringTable.h"

namespace cobaltix {

class CLocalFonts {
 public:
  static constexpr int kTextPixels = 16;
  static constexpr int kLargePixels = 20;
  static constexpr int kTitlePixels = 24;

  CLocalFonts() { CreateFonts(); }

  // (Re)creates all seventeen fonts.
  void CreateFonts();

  // The designed face of a language ("Segoe UI", "SimSun", "Meiryo UI"); out-of-range
  // languages get the English one.
  static QString FaceName(int language);
  // The designed face first, then the installed faces that stand in for it on Linux.
  static QStringList FaceFamilies(int language);

  // Language values outside 0-7 use the English fonts.
  const QFont& TextFont(int language) const { return m_fontText[Index(language)]; }
  const QFont& LargeFont(int language) const { return m_fontLarge[Index(language)]; }
  const QFont& TitleFont() const { return m_fontTitle; }

 private:
  static int Index(int language) { return language >= 0 && language < kLanguageCount ? language : 0; }
  static QFont MakeFont(const QStringList& families, int pixels);

  std::array<QFont, kLanguageCount> m_fontText;
  std::array<QFont, kLanguageCount> m_fontLarge;
  QFont m_fontTitle;
};

}  // namespace cobaltix
