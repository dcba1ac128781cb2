#include "ui/skin/CLocalFonts.h"

namespace cobaltix {

QString CLocalFonts::FaceName(int language) {
  if (language == kLanguageChinese) return QStringLiteral("SimSun");
  if (language == kLanguageJapanese) return QStringLiteral("Meiryo UI");
  return QStringLiteral("Segoe UI");
}

QStringList CLocalFonts::FaceFamilies(int language) {
  // Chinese and Japanese draw Han characters differently, so each takes its own CJK face right
  // after the designed one. Latin languages keep the CJK face last: its punctuation is full-width.
  const QString face = FaceName(language);
  if (language == kLanguageChinese)
    return {face, QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")};
  if (language == kLanguageJapanese)
    return {face, QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")};
  return {face, QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")};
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
