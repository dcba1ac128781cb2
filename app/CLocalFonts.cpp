#include "app/CLocalFonts.h"

namespace cobaltix {

QString CLocalFonts::FaceName(int language) {
  if (language == kLanguageChinese) return QStringLiteral("SimSun");
  if (language == kLanguageJapanese) return QStringLiteral("Meiryo UI");
  return QStringLiteral("Segoe UI");
}

QStringList CLocalFonts::FaceFamilies(int language) {
  // Han characters differ between Chinese and Japanese, so each gets the matching CJK face
  // ahead of the other; Latin text falls through to the first face that has it.
  const QString cjk =
      language == kLanguageJapanese ? QStringLiteral("Noto Sans CJK JP") : QStringLiteral("Noto Sans CJK SC");
  return {FaceName(language), QStringLiteral("Noto Sans"), cjk, QStringLiteral("DejaVu Sans")};
}

QFont CLocalFonts::MakeFont(const QStringList& families, int pixels) {
  QFont font;
  font.setFamilies(families);
  font.setPixelSize(pixels);
  font.setBold(true);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

void CLocalFonts::CreateFonts() {
  for (int language = 0; language < kLanguageCount; ++language) {
    const QStringList families = FaceFamilies(language);
    m_fontText[language] = MakeFont(families, kTextPixels);
    m_fontLarge[language] = MakeFont(families, kLargePixels);
  }
  // The title is the product name and uses the same face in every language.
  m_fontTitle = MakeFont(FaceFamilies(kLanguageEnglish), kTitlePixels);
}

}  // namespace cobaltix
