// What people who do not use the mouse or the screen get: every control of every page and
// dialog named and of the right kind, as Qt's accessibility interface hands it to a screen
// reader, in every language; and a whole update driven with key presses alone.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>

#include "app/pages/CFWProgDlg.h"
#include "app/pages/CFWUpdateDlg.h"
#include "app/pages/CHomeDlg.h"
#include "app/pages/CLangDlg.h"
#include "app/pages/CProgDlg.h"
#include "app/pages/CUpdateDlg.h"
#include "common/StringTable.h"
#include "tests/app/WizardHarness.h"
#include "ui/dialogs/CAskDlg.h"
#include "ui/dialogs/CEulaDlg.h"
#include "ui/dialogs/CMsgDlg.h"
#include "ui/dialogs/CVersionDlg.h"
#include "ui/skin/CCheckBtn.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CProgressCtrlEx.h"

namespace cobaltix::test {
namespace {

// One node of the accessibility tree that is offered as visible.
struct Seen {
  QString className;
  QAccessible::Role role;
  QString name;
  QString where;  // object name, for the failure message
};

// The visible part of the tree below `iface`: a hidden page or control is left out with
// everything under it, as a screen reader leaves it out.
void Walk(QAccessibleInterface* iface, std::vector<Seen>& out) {
  if (iface == nullptr || !iface->isValid() || iface->state().invisible) return;
  QObject* object = iface->object();
  out.push_back({object ? QString::fromLatin1(object->metaObject()->className()) : QString(), iface->role(),
                 iface->text(QAccessible::Name), object ? object->objectName() : QString()});
  // A combo box's children are its closed drop-down list.
  if (iface->role() == QAccessible::ComboBox) return;
  for (int i = 0; i < iface->childCount(); ++i) Walk(iface->child(i), out);
}

std::vector<Seen> VisibleTree(QWidget* window) {
  std::vector<Seen> seen;
  Walk(QAccessible::queryAccessibleInterface(window), seen);
  return seen;
}

// The role each kind of control must carry; kinds not listed are containers.
const std::map<QString, QAccessible::Role> kRoleOfClass = {
    {QStringLiteral("cobaltix::skin::CImageButton"), QAccessible::PushButton},
    {QStringLiteral("cobaltix::skin::CCheckBtn"), QAccessible::CheckBox},
    {QStringLiteral("cobaltix::skin::CProgressCtrlEx"), QAccessible::ProgressBar},
    {QStringLiteral("QComboBox"), QAccessible::ComboBox},
    {QStringLiteral("QLabel"), QAccessible::StaticText},
    {QStringLiteral("cobaltix::CRtfView"), QAccessible::EditableText},
};

// Every control (and the window itself) has a name and its kind's role; returns how many
// controls were checked, so a window that shows nothing does not pass for one that is right.
int ExpectNamedWithRoles(QWidget* window, const std::string& context) {
  int controls = 0;
  for (const Seen& seen : VisibleTree(window)) {
    auto role = kRoleOfClass.find(seen.className);
    const bool isWindow = seen.role == QAccessible::Dialog || seen.role == QAccessible::Window;
    if (role == kRoleOfClass.end() && !isWindow) continue;
    // A label without text (the licence's blank subheading) says nothing and is passed over.
    if (seen.role == QAccessible::StaticText && seen.name.trimmed().isEmpty()) continue;
    ++controls;
    const std::string what = context + ": " + seen.className.toStdString() + " " + seen.where.toStdString();
    EXPECT_FALSE(seen.name.trimmed().isEmpty()) << what << " has no name";
    if (role != kRoleOfClass.end()) {
      EXPECT_EQ(seen.role, role->second) << what;
    }
  }
  return controls;
}

QString Local(int language, int id) { return QString::fromUtf8(GetLocalString(language, id).c_str()); }

QString NameOf(QWidget* widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  return iface ? iface->text(QAccessible::Name) : QString();
}

// The key goes where the keyboard would send it: the focused control of the active window.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr) target = QApplication::activeModalWidget();
  if (target == nullptr) target = QApplication::activeWindow();
  ASSERT_NE(target, nullptr) << "no window takes keys";
  QTest::keyClick(target, key, modifiers);
}

// Presses Tab until `wanted` has the focus; false when a whole round never reached it.
bool TabTo(QWidget* wanted, int most = 16) {
  for (int i = 0; i < most; ++i) {
    if (QApplication::focusWidget() == wanted) return true;
    Press(Qt::Key_Tab);
  }
  return QApplication::focusWidget() == wanted;
}

class WizardAccess : public WizardTest {
 protected:
  void StartWithDrive(const std::string& extra = "") {
    WriteSimulation(DriveSection(0, "/dev/sdb", "0102", extra) + kPowerMains);
    StartWizard();
    ASSERT_TRUE(WaitForPage(PAGE_HOME));
    Wizard().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Wizard()));
  }
  QWidget* Control(int page, int id) { return FindControl(Wizard().Page(page), id); }
};

TEST_F(WizardAccess, EveryPageAndDialogNamedWithItsRoleInEveryLanguage) {
  for (int language = 0; language < kLanguageCount; ++language) {
    WriteSettings("[Cobaltix]\nLanguage=" + std::to_string(language) + "\n");
    const std::string lang = "language " + std::to_string(language);
    // Without a drive the device list is empty: it is still named.
    WriteSimulation(kPowerMains);
    StartWizard();
    ASSERT_TRUE(WaitForPage(PAGE_NODEVICE));
    EXPECT_GE(ExpectNamedWithRoles(&Wizard(), lang + ", no drive"), 5);
    m_wizard.reset();
    StartWithDrive();
    for (int page : {PAGE_NODEVICE, PAGE_HOME, PAGE_CONFIRM, PAGE_PROGRESS, PAGE_LANGUAGE, PAGE_SELFUPDATE}) {
      // The progress page is looked at without starting a run.
      if (page == PAGE_PROGRESS) {
        Wizard().PreviewPage(page);
      } else {
        Wizard().ShowPage(page);
      }
      const std::string where = lang + ", page " + std::to_string(page);
      EXPECT_GE(ExpectNamedWithRoles(&Wizard(), where), 5) << where;
      // The picture buttons carry the names of this language.
      EXPECT_EQ(NameOf(FindControl(&Wizard(), IDC_CLOSE)), Local(language, kStrNameClose)) << where;
      EXPECT_EQ(NameOf(FindControl(&Wizard(), IDC_INFO)), Local(language, kStrNameInformation)) << where;
      EXPECT_EQ(NameOf(FindControl(&Wizard(), IDC_HOME)), Local(language, kStrTipHome)) << where;
      EXPECT_EQ(NameOf(FindControl(&Wizard(), IDC_SETTINGS)), Local(language, kStrTipSetting)) << where;
    }
    EXPECT_EQ(NameOf(Control(PAGE_PROGRESS, IDC_PROGRESS_BAR)), Local(language, kStrProgressTitle));

    CSkinContext& context = Wizard().Context();
    auto message = [&](int text, unsigned style) {
      return [&context, this, text, style]() -> std::unique_ptr<CSkinDialog> {
        auto d = std::make_unique<CMsgDlg>(context, &Wizard());
        d->Prepare(context.GetString(text), style);
        return d;
      };
    };
    const std::vector<std::pair<std::string, std::function<std::unique_ptr<CSkinDialog>()>>> dialogs = {
        {"information message", message(kStrAlreadyLatest, CMsgDlg::kIconInformation)},
        {"question message", message(kStrCannotLock, 0x1 | CMsgDlg::kIconError)},  // OK and Cancel
        {"yes/no message", message(kStrNewVersionQuestion, CMsgDlg::kButtonsYesNo)},
        {"question",
         [&] {
           auto d = std::make_unique<CAskDlg>(context, &Wizard());
           d->SetMessageText(context.GetString(kStrUpdateStarting));
           return d;
         }},
        {"version", [&] { return std::make_unique<CVersionDlg>(context, &Wizard()); }},
        {"licence", [&] { return std::make_unique<CEulaDlg>(context, &Wizard()); }},
    };
    for (const auto& [name, make] : dialogs) {
      std::unique_ptr<CSkinDialog> dialog = make();
      dialog->OpenModeless();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
      EXPECT_GE(ExpectNamedWithRoles(dialog.get(), lang + ", " + name), 3) << name;
      EXPECT_EQ(NameOf(dialog->Control(CSkinDialog::kIdcClose)), Local(language, kStrNameClose)) << name;
      dialog->done(CSkinDialog::kIdCancel);
    }
    {  // children of the wizard: gone before it is
       // The message text is painted by the dialog: a screen reader finds it as the description.
      CMsgDlg message(context, &Wizard());
      message.Prepare(context.GetString(kStrAlreadyLatest), CMsgDlg::kIconInformation);
      message.OpenModeless();
      EXPECT_EQ(QAccessible::queryAccessibleInterface(&message)->text(QAccessible::Description),
                context.GetString(kStrAlreadyLatest));
      message.done(CSkinDialog::kIdOk);

      CProgDlg download(Wizard());
      download.Preview(40);
      download.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&download));
      EXPECT_GE(ExpectNamedWithRoles(&download, lang + ", download"), 3);
      QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(download.ProgressBar());
      ASSERT_NE(bar->valueInterface(), nullptr);
      EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 40);
      download.hide();
    }
    m_wizard.reset();
  }
}

TEST_F(WizardAccess, NamesFollowALanguageChange) {
  StartWithDrive();
  EXPECT_EQ(NameOf(FindControl(&Wizard(), IDC_CLOSE)), Local(kLanguageEnglish, kStrNameClose));
  Wizard().ShowPage(PAGE_LANGUAGE);
  auto* list = qobject_cast<QComboBox*>(Control(PAGE_LANGUAGE, IDC_LANG_LIST));
  ASSERT_NE(list, nullptr);
  list->setCurrentIndex(list->findData(kLanguageJapanese));
  Click(Control(PAGE_LANGUAGE, IDC_LANG_APPLY));
  ASSERT_TRUE(WaitForPage(PAGE_HOME));
  EXPECT_EQ(NameOf(FindControl(&Wizard(), IDC_CLOSE)), Local(kLanguageJapanese, kStrNameClose));
  EXPECT_EQ(NameOf(FindControl(&Wizard(), IDC_INFO)), Local(kLanguageJapanese, kStrNameInformation));
  EXPECT_EQ(NameOf(Control(PAGE_HOME, IDC_HOME_NEXT)), Local(kLanguageJapanese, kStrNext));
  // The tooltips keep the language the program started with, as designed.
  EXPECT_EQ(FindControl(&Wizard(), IDC_HOME)->toolTip(), Local(kLanguageEnglish, kStrTipHome));
}

// Tab walks the window from top to bottom and reaches the header and footer buttons; on the
// settings pages the tabs come in their place.
TEST_F(WizardAccess, TabOrderFollowsTheWindowAndReachesTheHeader) {
  StartWithDrive();
  // The window starts with the focus at the top, on the header.
  EXPECT_EQ(QApplication::focusWidget(), FindControl(&Wizard(), IDC_INFO));
  QWidget* next = Control(PAGE_HOME, IDC_HOME_NEXT);
  ASSERT_TRUE(TabTo(next));
  std::vector<QWidget*> order;
  for (int i = 0; i < 5; ++i) {
    Press(Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  const std::vector<QWidget*> expected = {FindControl(&Wizard(), IDC_SETTINGS), FindControl(&Wizard(), IDC_INFO),
                                          FindControl(&Wizard(), IDC_CLOSE), Wizard().DeviceList(), next};
  EXPECT_EQ(order, expected);
  Press(Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), Wizard().DeviceList());

  // Settings by the keyboard: the language page, its list focused; the home button brings
  // the keyboard back to Next.
  ASSERT_TRUE(TabTo(FindControl(&Wizard(), IDC_SETTINGS)));
  Press(Qt::Key_Space);
  ASSERT_TRUE(WaitForPage(PAGE_LANGUAGE));
  EXPECT_EQ(QApplication::focusWidget(), Control(PAGE_LANGUAGE, IDC_LANG_LIST));
  ASSERT_TRUE(TabTo(FindControl(&Wizard(), IDC_HOME)));
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitForPage(PAGE_HOME));
  EXPECT_EQ(QApplication::focusWidget(), next);
}

// The focused skin button shows the keyboard focus: the glow frame for captioned buttons, the
// skin's focus rectangle for the picture buttons, which then differ from their plain look.
TEST_F(WizardAccess, FocusedControlsShowTheFocus) {
  StartWithDrive();
  auto* next = static_cast<CImageButton*>(Control(PAGE_HOME, IDC_HOME_NEXT));
  ASSERT_TRUE(TabTo(next));
  EXPECT_EQ(next->CurrentFrame(), skin::kFrameFocus);
  for (int id : {IDC_INFO, IDC_CLOSE, IDC_SETTINGS}) {
    QWidget* button = FindControl(&Wizard(), id);
    const QImage plain = button->grab().toImage();
    ASSERT_TRUE(TabTo(button)) << id;
    EXPECT_NE(button->grab().toImage(), plain) << "no focus mark on control " << id;
  }
}

// A whole update with the keyboard alone: Next, tick, Start, the question, the success message.
TEST_F(WizardAccess, KeyboardAloneUpdatesTheDrive) {
  StartWithDrive();
  ASSERT_TRUE(TabTo(Control(PAGE_HOME, IDC_HOME_NEXT)));
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitForPage(PAGE_CONFIRM));
  auto* ack = static_cast<CCheckBtn*>(Control(PAGE_CONFIRM, IDC_CONFIRM_ACK));
  ASSERT_EQ(QApplication::focusWidget(), ack);
  Press(Qt::Key_Space);
  EXPECT_TRUE(ack->m_bChecked);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(ack)->state().checked);
  ASSERT_TRUE(TabTo(Control(PAGE_CONFIRM, IDC_CONFIRM_START)));

  ModalScript modals;
  modals.Then(
      [](QWidget* dialog) {
        // The box has the focus: Space ticks it, Tab reaches OK, Enter presses it.
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Space);
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(dialog->focusWidget(), FindControl(dialog, IDOK));
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
      },
      "cobaltix::CAskDlg");
  bool updatingWhenTold = false;
  modals.Then(
      [&](QWidget* dialog) {
        updatingWhenTold = Wizard().State().m_bUpdating != 0;
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
      },
      "cobaltix::CMsgDlg");
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return Wizard().HasEnded(); }, 20000));
  EXPECT_TRUE(modals.Done());
  EXPECT_TRUE(updatingWhenTold);
  EXPECT_EQ(m_platform->Machine().DriveRevision("/dev/sdb").value_or(""), "0105");
  ASSERT_EQ(modals.SeenOf("cobaltix::CMsgDlg").size(), 1u);
}

// While the image is written nothing can be cancelled, by any key: no control takes the
// focus, and Escape, Enter, Space, Tab and a close request leave the run alone.
TEST_F(WizardAccess, KeyboardCannotCancelTheWrite) {
  StartWithDrive("SegmentDelayMs=150");
  ASSERT_TRUE(TabTo(Control(PAGE_HOME, IDC_HOME_NEXT)));
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitForPage(PAGE_CONFIRM));
  Press(Qt::Key_Space);
  ASSERT_TRUE(TabTo(Control(PAGE_CONFIRM, IDC_CONFIRM_START)));
  ModalScript modals;
  modals.Then(ModalScript::AcknowledgeAndOk(), "cobaltix::CAskDlg");
  int focusableDuringRun = -1;
  bool endedByKeys = true;
  modals.Then([&](QWidget* dialog) { QTest::keyClick(dialog->focusWidget(), Qt::Key_Return); }, "cobaltix::CMsgDlg");
  // Once the question is answered and the progress page shows with the run on, the keys.
  QTimer during;
  during.setInterval(5);
  QObject::connect(&during, &QTimer::timeout, [&] {
    if (!Wizard().State().m_bUpdating || QApplication::activeModalWidget() != nullptr) return;
    during.stop();
    focusableDuringRun = 0;
    for (QWidget* w : Wizard().findChildren<QWidget*>()) {
      if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) ++focusableDuringRun;
    }
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Return}) {
      QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &Wizard();
      QTest::keyClick(target, key);
    }
    QTest::keyClick(&Wizard(), Qt::Key_F4, Qt::AltModifier);
    Wizard().close();
    endedByKeys = Wizard().HasEnded() || Wizard().CurrentPage() != PAGE_PROGRESS || !Wizard().State().m_bUpdating;
  });
  during.start();
  Press(Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return Wizard().HasEnded(); }, 20000));
  EXPECT_EQ(focusableDuringRun, 0);
  EXPECT_FALSE(endedByKeys);
  EXPECT_EQ(m_platform->Machine().DriveRevision("/dev/sdb").value_or(""), "0105");
}

// In the dialogs Enter presses the focused button; Escape cancels as designed.
TEST_F(WizardAccess, DialogKeysPressTheFocusedButton) {
  StartWithDrive();
  CSkinContext& context = Wizard().Context();
  constexpr unsigned kOkCancel = 0x1;
  struct Case {
    unsigned style;
    int tabs;  // Tab presses from the first focus
    Qt::Key key;
    int expected;
  };
  const Case cases[] = {
      {kOkCancel, 0, Qt::Key_Return, IDOK},
      {kOkCancel, 1, Qt::Key_Return, IDCANCEL},
      {kOkCancel, 0, Qt::Key_Escape, IDCANCEL},
      {CMsgDlg::kButtonsYesNo, 1, Qt::Key_Return, IDNO},
      {CMsgDlg::kButtonsYesNo, 0, Qt::Key_Space, IDYES},
      {CMsgDlg::kButtonsYesNo, 2, Qt::Key_Return, IDCANCEL},  // the header's close button
      {CMsgDlg::kButtonsOk, 0, Qt::Key_Escape, IDCANCEL},
      {CMsgDlg::kButtonsOk, 0, Qt::Key_Return, IDOK},
  };
  for (const Case& c : cases) {
    CMsgDlg dialog(context, &Wizard());
    dialog.Prepare(QStringLiteral("text"), c.style);
    ModalScript modals;
    modals.Then([&](QWidget* shown) {
      for (int i = 0; i < c.tabs; ++i) QTest::keyClick(shown->focusWidget(), Qt::Key_Tab);
      QTest::keyClick(shown->focusWidget(), c.key);
    });
    const int result = dialog.DoModal();
    EXPECT_EQ(result, c.expected) << "style " << c.style << ", " << c.tabs << " tabs, key " << c.key;
  }
}

}  // namespace
}  // namespace cobaltix::test
