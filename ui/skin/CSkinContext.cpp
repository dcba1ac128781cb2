/*
 * Supplies dialogs with texts in the current language, an icon and a replaceable beep.
 */
#include "ui/skin/CSkinContext.h"

#include <QApplication>

#include "common/StringTable.h"
#include "ui/skin/RcData.h"

namespace cobaltix {

CSkinContext::CSkinContext() : m_beep([](unsigned) { QApplication::beep(); }) {
  skin::EnsureSkinResources();
  m_hIcon = QIcon(QString::fromLatin1(skin::kAppIconPath));
}

QString CSkinContext::GetString(int baseId) const {
  return QString::fromStdString(GetLocalString(m_nLanguage, baseId));
}

void CSkinContext::Beep(unsigned sound) const {
  // Calling an empty std::function would throw, so a cleared beep is simply silent.
  if (m_beep) m_beep(sound);
}

}  // namespace cobaltix
