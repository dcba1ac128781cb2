/*
 * Turns a language into a menu id, finds the captions for that id in a single table and builds a
 * two-entry popup from them without showing it.
 */
#include "ui/skin/CPopupMenus.h"

#include <QAction>
#include <QMenu>

#include "common/StringTable.h"

namespace cobaltix {

int CPopupMenus::MenuResourceId(int language) {
  if (language == kLanguageChinese) return kMenuChinese;
  if (language == kLanguageJapanese) return kMenuJapanese;
  return kMenuEnglish;
}

QString CPopupMenus::Caption(int menuId, int command) {
  struct Item {
    int menu;
    int command;
    const char* caption;
  };
  static constexpr Item kItems[] = {
      {kMenuEnglish, kCmdLicence, "End User License Agreement"},
      {kMenuEnglish, kCmdAbout, "About Cobaltix"},
      {kMenuChinese, kCmdLicence, "最终用户许可协议"},
      {kMenuChinese, kCmdAbout, "关于 Cobaltix"},
      {kMenuJapanese, kCmdLicence, "使用許諾契約書"},
      {kMenuJapanese, kCmdAbout, "バージョン情報"},
  };
  for (const Item& item : kItems)
    if (item.menu == menuId && item.command == command) return QString::fromUtf8(item.caption);
  return {};
}

QMenu* CPopupMenus::Create(int language, QWidget* parent) {
  const int menuId = MenuResourceId(language);
  // A parent deletes the menu along with itself; with a null parent the caller has to delete it.
  auto* menu = new QMenu(parent);
  for (int command : {kCmdLicence, kCmdAbout}) {
    QAction* action = menu->addAction(Caption(menuId, command));
    // The id lets a handler tell the commands apart whatever language the captions are in.
    action->setData(command);
  }
  return menu;
}

}  // namespace cobaltix
