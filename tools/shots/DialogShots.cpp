// The popup dialogs and menus of the skin, in their typical uses.
#include <QMenu>
#include <memory>

#include "common/StringTable.h"
#include "tools/shots/Shot.h"
#include "ui/dialogs/CAskDlg.h"
#include "ui/dialogs/CEulaDlg.h"
#include "ui/dialogs/CMsgDlg.h"
#include "ui/dialogs/CVersionDlg.h"
#include "ui/skin/CPopupMenus.h"

namespace cobaltix::shots {
namespace {

// The dialog lives on the stack for one picture. OpenModeless lets the code go straight on to
// Grab, with no one there to press a button, and Grab returns its own copy of the pixels, so the
// image outlives the dialog.
QImage Message(const CSkinContext& context, const QString& text, unsigned style) {
  CMsgDlg dialog(context);
  dialog.Prepare(text, style);
  dialog.OpenModeless();
  return Grab(dialog);
}

// The text is looked up when the picture is rendered, in the language the context has at that
// moment, so one table entry serves all languages.
QImage MessageId(const CSkinContext& context, int id, unsigned style) {
  return Message(context, context.GetString(id), style);
}

}  // namespace

// Only stores names and functions: no dialog is built until an entry's render is called. Each name
// becomes a file name stem, so two entries with the same name would write to the same files.
void AddDialogShots(std::vector<Shot>& shots) {
  shots.push_back({"msg-information",
                   [](const CSkinContext& c) { return MessageId(c, kStrAlreadyLatest, CMsgDlg::kIconInformation); }});
  shots.push_back(
      {"msg-error", [](const CSkinContext& c) { return MessageId(c, kStrNotSupported, CMsgDlg::kIconError); }});
  // Style 0 sets none of the icon or button flags that the other message entries pass.
  shots.push_back({"msg-caution", [](const CSkinContext& c) { return MessageId(c, kStrPluralDevices, 0); }});
  shots.push_back({"msg-yesno",
                   [](const CSkinContext& c) { return MessageId(c, kStrNewVersionQuestion, CMsgDlg::kButtonsYesNo); }});
  shots.push_back({"msg-update", [](const CSkinContext& c) {
                     return MessageId(c, kStrNewVersionReleased, CMsgDlg::kButtonsUpdate | CMsgDlg::kIconInformation);
                   }});
  shots.push_back(
      {"msg-okcancel", [](const CSkinContext& c) { return MessageId(c, kStrCannotLock, 0x1 | CMsgDlg::kIconError); }});
  // What the update run shows at its end: the new revision and the power-cycle request.
  shots.push_back({"msg-updated", [](const CSkinContext& c) {
                     // FormatLocalString takes the language explicitly and its result is converted
                     // from UTF-8, while GetString already gives text that can be appended to a
                     // QString.
                     const QString text =
                         QString::fromStdString(FormatLocalString(c.Language(), kStrUpdateSucceeded, {"0105"})) +
                         QStringLiteral("\n\n") + c.GetString(kStrPowerCycle);
                     return Message(c, text, CMsgDlg::kIconInformation);
                   }});
  shots.push_back({"ask", [](const CSkinContext& c) {
                     CAskDlg dialog(c);
                     dialog.SetMessageText(c.GetString(kStrUpdateStarting) + QStringLiteral("\n\n") +
                                           c.GetString(kStrUpdateRunningWarning));
                     dialog.OpenModeless();
                     return Grab(dialog);
                   }});
  shots.push_back({"version", [](const CSkinContext& c) {
                     CVersionDlg dialog(c);
                     dialog.OpenModeless();
                     return Grab(dialog);
                   }});
  shots.push_back({"eula", [](const CSkinContext& c) {
                     CEulaDlg dialog(c);
                     dialog.OpenModeless();
                     return Grab(dialog);
                   }});
  shots.push_back({"menu", [](const CSkinContext& c) {
                     // Created without a parent, so the unique_ptr is what deletes the menu once
                     // its picture is taken.
                     std::unique_ptr<QMenu> menu(CPopupMenus::Create(c.Language(), nullptr));
                     menu->setFont(c.TextFont());
                     // The font comes first, because the size the menu asks for depends on it.
                     menu->adjustSize();
                     return Grab(*menu);
                   }});
}

}  // namespace cobaltix::shots
