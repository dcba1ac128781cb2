#pragma once
// What the dialogs need from the window that opens them: the current language, the fonts,
// the application icon and the system sound. The wizard owns one and hands it to its
// dialogs; tests and tools make their own. Make it once the QApplication exists: it starts
// with language 0, the seventeen fonts, the application icon (resource 128) and the system beep.
#include <QIcon>
#include <QString>
#include <functional>

#include "ui/skin/CLocalFonts.h"

namespace cobaltix {

class CSkinContext {
 public:
  using BeepFunction = std::function<void(unsigned sound)>;

  CSkinContext();

  int Language() const { return m_nLanguage; }
  void SetLanguage(int language) { m_nLanguage = language; }

  const CLocalFonts& Fonts() const { return m_fonts; }
  const QFont& TextFont() const { return m_fonts.TextFont(m_nLanguage); }
  const QFont& LargeFont() const { return m_fonts.LargeFont(m_nLanguage); }
  const QFont& TitleFont() const { return m_fonts.TitleFont(); }

  const QIcon& Icon() const { return m_hIcon; }
  void SetIcon(const QIcon& icon) { m_hIcon = icon; }

  // The text of a base id in the current language; the title id is never offset.
  QString GetString(int baseId) const;

  // Plays the system sound of a message style (0x10 error, 0x30 caution, 0x40 information).
  void Beep(unsigned sound) const;
  // Replaces the sound (tests record it instead of ringing the bell).
  void SetBeepFunction(BeepFunction beep) { m_beep = std::move(beep); }

 private:
  int m_nLanguage = 0;
  CLocalFonts m_fonts;
  QIcon m_hIcon;
  BeepFunction m_beep;
};

}  // namespace cobaltix
