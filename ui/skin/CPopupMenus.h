#pragma once
// The information menu of the wizard's header: one resource per table language, each with the
// licence and the about-box commands, captions in that language.
#include <QString>

class QMenu;
class QWidget;

namespace cobaltix {

class CPopupMenus {
 public:
  static constexpr int kMenuEnglish = 132;   // languages 0-5
  static constexpr int kMenuChinese = 133;   // language 6
  static constexpr int kMenuJapanese = 134;  // language 7
  static constexpr int kCmdLicence = 32771;
  static constexpr int kCmdAbout = 32772;

  // 133 for Simplified Chinese, 134 for Japanese, 132 for every other language value.
  static int MenuResourceId(int language);
  // The caption of a command in a menu resource; empty for an unknown resource or command.
  static QString Caption(int menuId, int command);
  // Builds the popup of a language; each action carries its command id as data().toInt().
  static QMenu* Create(int language, QWidget* parent);
};

}  // namespace cobaltix
