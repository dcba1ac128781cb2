/*
 * Opens the message, question, version and licence dialogs, ends them the way a user would, and
 * compares end codes, texts, layout and sounds with fixed values. The fixture gives every test its
 * own skin context and records the beeps it asks for. A typical test sets the language and the
 * content, opens the dialog modeless, and then looks up controls by id. The end-code tables share
 * one routine that carries out a user action and reports either the dialog's result or that it is
 * still open. One test goes through the blocking modal calls instead, with timers acting from
 * inside their event loop.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QResource>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "BuildInfo.h"
#include "common/StringTable.h"
#include "tests/support/CaseName.h"
#include "ui/dialogs/CAskDlg.h"
#include "ui/dialogs/CEulaDlg.h"
#include "ui/dialogs/CMsgDlg.h"
#include "ui/dialogs/CRtfView.h"
#include "ui/dialogs/CVersionDlg.h"
#include "ui/skin/CSkinContext.h"

namespace cobaltix {
namespace {

constexpr int kOk = CSkinDialog::kIdOk;
constexpr int kCancel = CSkinDialog::kIdCancel;
constexpr int kYes = CSkinDialog::kIdYes;
constexpr int kNo = CSkinDialog::kIdNo;
// Must differ from the four codes above. CodeName uses all five as labels of one switch, so a
// clash would not compile.
constexpr int kStillOpen = -1;

// How the user ends a dialog.
enum class Action { kButton1, kButton2, kCloseButton, kEnter, kEscape, kAltF4, kWindowClose, kF1 };

// The switch has no default, so a compiler can warn when a new action lacks a name. The final
// return is for values outside the enum.
const char* Name(Action a) {
  switch (a) {
    case Action::kButton1:
      return "button1";
    case Action::kButton2:
      return "button2";
    case Action::kCloseButton:
      return "closeButton";
    case Action::kEnter:
      return "enter";
    case Action::kEscape:
      return "escape";
    case Action::kAltF4:
      return "altF4";
    case Action::kWindowClose:
      return "windowClose";
    case Action::kF1:
      return "f1";
  }
  return "?";
}

const char* CodeName(int code) {
  switch (code) {
    case kOk:
      return "IDOK";
    case kCancel:
      return "IDCANCEL";
    case kYes:
      return "IDYES";
    case kNo:
      return "IDNO";
    case kStillOpen:
      return "still open";
  }
  return "?";
}

// Pads to two digits, so 4 becomes "0x04". The buffer also holds the longest 32-bit value: "0x",
// eight digits and the terminator are 11 characters.
std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Gives null when the control is not a button. Callers use the result unchecked, so the id must
// belong to a button of that dialog.
QAbstractButton* Button(CSkinDialog& dialog, int id) { return qobject_cast<QAbstractButton*>(dialog.Control(id)); }

// Performs the action on an open dialog and returns its end code, or kStillOpen.
int Perform(CSkinDialog& dialog, Action action) {
  // Keys go to the focused child, as they would from a real keyboard, and a key the child ignores
  // travels up to the dialog. With no focused child the dialog gets them directly.
  QWidget* keyTarget = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
  switch (action) {
    case Action::kButton1:
      // 1 and 2 are control ids, not end codes: in a Yes/No message button 1 answers kYes. click()
      // does nothing on a disabled button, which is how an unticked question stays open.
      Button(dialog, 1)->click();
      break;
    case Action::kButton2:
      Button(dialog, 2)->click();
      break;
    case Action::kCloseButton:
      Button(dialog, CSkinDialog::kIdcClose)->click();
      break;
    case Action::kEnter:
      QTest::keyClick(keyTarget, Qt::Key_Return);
      break;
    case Action::kEscape:
      QTest::keyClick(keyTarget, Qt::Key_Escape);
      break;
    case Action::kAltF4:
      QTest::keyClick(keyTarget, Qt::Key_F4, Qt::AltModifier);
      break;
    case Action::kWindowClose:
      dialog.close();
      break;
    case Action::kF1:
      QTest::keyClick(keyTarget, Qt::Key_F1);
      break;
  }
  // Visibility is checked first because result() also returns a number while the dialog is open,
  // and that number would look like an end code.
  return dialog.isVisible() ? kStillOpen : dialog.result();
}

class DialogTest : public testing::Test {
 protected:
  // Beeps land in m_sounds in the order they are asked for. GoogleTest builds a new fixture for
  // each test, so the list starts empty.
  DialogTest() {
    m_context.SetBeepFunction([this](unsigned sound) { m_sounds.push_back(sound); });
  }
  CSkinContext m_context;
  std::vector<unsigned> m_sounds;
};

// ---- Message dialog ----

struct MsgEndCase {
  // In the tables here the low hex digit goes with the buttons and the high digit with the icon
  // and sound. 0x48 has the Update and Cancel buttons of 0x08, and 0x44 has the icon of 0x40.
  unsigned style;
  Action action;
  int expected;
};

void PrintTo(const MsgEndCase& c, std::ostream* os) {
  *os << "style " << Hex(c.style) << " " << Name(c.action) << " " << CodeName(c.expected);
}

// DialogTest already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class MsgDlgEndCode : public DialogTest, public testing::WithParamInterface<MsgEndCase> {};

TEST_P(MsgDlgEndCode, EndsWithTheDesignedCode) {
  const MsgEndCase& c = GetParam();
  CMsgDlg dialog(m_context);
  dialog.Prepare("Text", c.style);
  dialog.OpenModeless();
  EXPECT_EQ(Perform(dialog, c.action), c.expected) << "style " << c.style << " " << Name(c.action);
}

// The same control can end in different codes: button 2 answers OK in a one-button message, No in
// Yes/No and Cancel elsewhere. In Yes/No the close button gives Cancel, although Escape, Alt+F4
// and closing the window give No. F1 must leave the dialog open.
INSTANTIATE_TEST_SUITE_P(
    Table, MsgDlgEndCode,
    testing::Values(
        // One button: the visible "OK" is the Cancel control, which answers OK unless Escape was pressed.
        MsgEndCase{0x40, Action::kButton2, kOk}, MsgEndCase{0x40, Action::kEnter, kOk},
        MsgEndCase{0x40, Action::kEscape, kCancel}, MsgEndCase{0x40, Action::kAltF4, kCancel},
        MsgEndCase{0x40, Action::kCloseButton, kCancel}, MsgEndCase{0x40, Action::kWindowClose, kCancel},
        MsgEndCase{0x10, Action::kButton2, kOk}, MsgEndCase{0x10, Action::kF1, kStillOpen},
        // Yes / No.
        MsgEndCase{0x04, Action::kButton1, kYes}, MsgEndCase{0x04, Action::kButton2, kNo},
        MsgEndCase{0x04, Action::kEnter, kYes}, MsgEndCase{0x04, Action::kEscape, kNo},
        MsgEndCase{0x04, Action::kAltF4, kNo}, MsgEndCase{0x04, Action::kWindowClose, kNo},
        MsgEndCase{0x04, Action::kCloseButton, kCancel},
        // Update / Cancel.
        MsgEndCase{0x48, Action::kButton1, kOk}, MsgEndCase{0x48, Action::kButton2, kCancel},
        MsgEndCase{0x48, Action::kEnter, kOk}, MsgEndCase{0x48, Action::kEscape, kCancel},
        MsgEndCase{0x48, Action::kAltF4, kCancel}, MsgEndCase{0x48, Action::kCloseButton, kCancel},
        // Any other kind: OK / Cancel.
        MsgEndCase{0x31, Action::kButton1, kOk}, MsgEndCase{0x31, Action::kButton2, kCancel},
        MsgEndCase{0x31, Action::kEnter, kOk}, MsgEndCase{0x31, Action::kEscape, kCancel},
        MsgEndCase{0x31, Action::kCloseButton, kCancel}, MsgEndCase{0x31, Action::kF1, kStillOpen}),
    test::ReadableCaseName{});

// In a one-button message the same control answers OK or Cancel depending on whether Escape was
// pressed. If that memory outlived the first showing, the click in the second would wrongly return
// Cancel.
TEST_F(DialogTest, MsgDlgEscapeFlagLastsOneShowing) {
  CMsgDlg dialog(m_context);
  dialog.Prepare("First", CMsgDlg::kIconInformation);
  dialog.OpenModeless();
  EXPECT_EQ(Perform(dialog, Action::kEscape), kCancel);
  dialog.Prepare("Second", CMsgDlg::kIconInformation);
  dialog.OpenModeless();
  EXPECT_EQ(Perform(dialog, Action::kButton2), kOk);
}

// The real modal entry points, driven from the event loop they run.
TEST_F(DialogTest, MsgDlgShowMessageAndShowTextRunModally) {
  CMsgDlg dialog(m_context);
  auto pressLater = [&dialog](Action action) {
    // ShowMessage and ShowText block, so the action is queued before the call and fires once their
    // event loop runs. Passing the dialog as context drops the timer if the dialog is destroyed
    // first. The action is captured by value because the parameter is gone by then.
    QTimer::singleShot(0, &dialog, [&dialog, action] { Perform(dialog, action); });
    QTimer::singleShot(10000, &dialog, [&dialog] { dialog.done(-99); });  // never hang
  };
  pressLater(Action::kEscape);
  EXPECT_EQ(dialog.ShowMessage(kStrNotSupported, CMsgDlg::kIconError), kCancel);
  EXPECT_EQ(dialog.Text(), "This storage device is not supported.");
  pressLater(Action::kButton2);
  EXPECT_EQ(dialog.ShowText("Done"), kOk);
  // One beep per showing, in order. ShowText was given no style and still sounds 0x40, the code of
  // an information message.
  EXPECT_EQ(m_sounds, (std::vector<unsigned>{0x10, 0x40}));
}

TEST_F(DialogTest, MsgDlgCentresOnAVisibleOwnerElseOnTheScreen) {
  // The expected screen is the one under the pointer. screenAt gives null when the pointer is on
  // no screen, and then the primary one counts.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QPoint screenCentre = screen->availableGeometry().center();
  // A hidden owner that was never sized sits in a corner: the message goes to the screen.
  QWidget owner;
  owner.setGeometry(0, 0, 100, 100);
  CMsgDlg hidden(m_context, &owner);
  hidden.Prepare("Text", 0x10);
  hidden.OpenModeless();
  // Centres are whole pixels, so halving an odd difference can be off by one on each axis. The
  // Manhattan length adds both axes, hence 2.
  EXPECT_LE((hidden.frameGeometry().center() - screenCentre).manhattanLength(), 2);
  hidden.done(kOk);
  // A shown owner keeps its messages on itself.
  owner.setGeometry(10, 20, 750, 554);
  // The owner is 750 x 554, larger than the 581 x 343 message, so the message can be centred fully
  // inside it.
  owner.show();
  CMsgDlg shown(m_context, &owner);
  shown.Prepare("Text", 0x10);
  shown.OpenModeless();
  EXPECT_LE((shown.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 2);
  shown.done(kOk);
}

struct MsgKindCase {
  unsigned style;
  int language;
  const char* caption1;  // nullptr: hidden
  const char* caption2;
};

void PrintTo(const MsgKindCase& c, std::ostream* os) { *os << "style " << Hex(c.style) << " language " << c.language; }

class MsgDlgButtons : public DialogTest, public testing::WithParamInterface<MsgKindCase> {};

// The positions follow from the width of 581. A single button sits at (581 - 123) / 2 = 229. A
// pair with a gap of 25 takes 123 + 25 + 123 = 271 pixels and starts at (581 - 271) / 2 = 155,
// which puts the second at 155 + 148 = 303.
TEST_P(MsgDlgButtons, CaptionsAndPositionsByKind) {
  const MsgKindCase& c = GetParam();
  m_context.SetLanguage(c.language);
  CMsgDlg dialog(m_context);
  dialog.Prepare("Text", c.style);
  dialog.OpenModeless();
  EXPECT_EQ(dialog.size(), QSize(581, 343));
  QAbstractButton* b1 = Button(dialog, 1);
  QAbstractButton* b2 = Button(dialog, 2);
  EXPECT_EQ(b2->text(), QString::fromUtf8(c.caption2));
  EXPECT_EQ(b2->size(), QSize(123, 52));
  if (c.caption1 == nullptr) {
    EXPECT_FALSE(b1->isVisible());
    // Hiding is not enough, since click() still works on a hidden button that is enabled.
    EXPECT_FALSE(b1->isEnabled());
    EXPECT_EQ(b2->pos(), QPoint(229, 266));
  } else {
    EXPECT_TRUE(b1->isVisible());
    EXPECT_TRUE(b1->isEnabled());
    EXPECT_EQ(b1->text(), QString::fromUtf8(c.caption1));
    EXPECT_EQ(b1->pos(), QPoint(155, 266));
    EXPECT_EQ(b2->pos(), QPoint(303, 266));
  }
  // The close button keeps 20 pixels from the top and the right: 525 + 36 + 20 = 581. The other
  // dialogs follow the same rule with their own widths.
  EXPECT_EQ(dialog.Control(CSkinDialog::kIdcClose)->geometry(), QRect(525, 20, 36, 36));
  QWidget* message = dialog.Control(CMsgDlg::kIdcMessage);
  EXPECT_EQ(message->geometry(), QRect(125, 90, 431, 130));
  EXPECT_FALSE(message->isVisible()) << "the text is painted by the dialog";
  QWidget* title = dialog.Control(CSkinDialog::kIdcTitle);
  // The title is centred in the header band, which is 77 pixels high. Its height depends on the
  // font, so it is read from the control and not written as a number.
  EXPECT_EQ(title->pos(), QPoint(40, (77 - title->height()) / 2));
  EXPECT_EQ(qobject_cast<QLabel*>(title)->text(), "Cobaltix");
  EXPECT_EQ(title->font().pixelSize(), 24);
  EXPECT_EQ(b2->font(), m_context.TextFont());
}

INSTANTIATE_TEST_SUITE_P(Kinds, MsgDlgButtons,
                         testing::Values(MsgKindCase{0x40, 0, nullptr, "OK"}, MsgKindCase{0x04, 0, "Yes", "No"},
                                         MsgKindCase{0x08, 0, "Update", "Cancel"}, MsgKindCase{0x01, 0, "OK", "Cancel"},
                                         MsgKindCase{0x03, 3, "OK", "Cancel"}, MsgKindCase{0x04, 7, "はい", "いいえ"},
                                         MsgKindCase{0x40, 6, nullptr, "确定"}),
                         test::ReadableCaseName{});

// The first kind hides and disables button 1, so preparing the second kind has to undo both. The
// click at the end would do nothing on a button that was only made visible.
TEST_F(DialogTest, MsgDlgReusedForAnotherKindShowsBothButtonsAgain) {
  CMsgDlg dialog(m_context);
  dialog.Prepare("One", 0x40);
  dialog.OpenModeless();
  Perform(dialog, Action::kButton2);
  dialog.Prepare("Two", 0x04);
  dialog.OpenModeless();
  EXPECT_TRUE(Button(dialog, 1)->isVisible());
  EXPECT_EQ(Perform(dialog, Action::kButton1), kYes);
}

struct StyleCase {
  unsigned style;
  int icon;
  unsigned sound;
};

void PrintTo(const StyleCase& c, std::ostream* os) {
  *os << "style " << Hex(c.style) << " icon " << c.icon << " sound " << Hex(c.sound);
}

class MsgDlgStyle : public DialogTest, public testing::WithParamInterface<StyleCase> {};

// The expected list holds exactly one entry, so a missing beep fails as well as a second one.
TEST_P(MsgDlgStyle, IconAndSound) {
  const StyleCase& c = GetParam();
  EXPECT_EQ(CMsgDlg::IconImageOfStyle(c.style), c.icon);
  CMsgDlg dialog(m_context);
  dialog.Prepare("Text", c.style);
  dialog.OpenModeless();
  EXPECT_EQ(m_sounds, std::vector<unsigned>{c.sound});
}

// Styles 0x00, 0x20 and 0x30 share one icon and one sound, so whatever is neither 0x10 nor 0x40
// falls back to these. 0x44 and 0x1F show that the low digit has no say: they act like 0x40 and
// 0x10.
INSTANTIATE_TEST_SUITE_P(Styles, MsgDlgStyle,
                         testing::Values(StyleCase{0x40, 9017, 0x40}, StyleCase{0x10, 9019, 0x10},
                                         StyleCase{0x00, 9018, 0x30}, StyleCase{0x30, 9018, 0x30},
                                         StyleCase{0x20, 9018, 0x30}, StyleCase{0x44, 9017, 0x40},
                                         StyleCase{0x1F, 9019, 0x10}),
                         test::ReadableCaseName{});

TEST_F(DialogTest, MsgDlgCentresTheTextOnTheBoxAndWrapsIt) {
  CMsgDlg dialog(m_context);
  const QFontMetrics metrics(m_context.TextFont());

  dialog.Prepare("Unexpected error has occurred.", 0x10);
  dialog.OpenModeless();
  QRect one = dialog.MessageTextRect();
  EXPECT_EQ(one.left(), 125);
  EXPECT_EQ(one.width(), 431);
  EXPECT_GT(one.height(), 0);
  EXPECT_LT(one.height(), 2 * metrics.height()) << "one line";
  // The box starts at 90 and is 130 high. A text 20 pixels high, for example, would start at 90 +
  // (130 - 20) / 2 = 145.
  EXPECT_EQ(one.top(), 90 + (130 - one.height()) / 2);

  const QString longText = QString("word ").repeated(60);
  dialog.Prepare(longText, 0x10);
  dialog.OpenModeless();
  QRect wrapped = dialog.MessageTextRect();
  EXPECT_GT(wrapped.height(), 3 * metrics.height()) << "wraps at 431 pixels";
  EXPECT_EQ(wrapped.top(), 90 + (130 - wrapped.height()) / 2);

  // Twelve lines do not fit into 130 pixels, so the centring formula goes negative. A text 240
  // high would start at 90 - 55 = 35 and end at 275, which is 55 beyond each edge of the box.
  dialog.Prepare(QString("line\n").repeated(12), 0x10);
  dialog.OpenModeless();
  QRect tall = dialog.MessageTextRect();
  EXPECT_GT(tall.height(), 130);
  EXPECT_LT(tall.top(), 90);
  // 220 is the lower edge of the box, 90 + 130. bottom() is the last row inside the rectangle,
  // hence the + 1. The tolerance covers an odd difference that cannot be split evenly.
  EXPECT_NEAR(90 - tall.top(), tall.bottom() + 1 - 220, 1) << "spills evenly above and below";
}

// ---- Question dialog ----

struct AskEndCase {
  bool tick;
  Action action;
  int expected;
};

void PrintTo(const AskEndCase& c, std::ostream* os) {
  *os << (c.tick ? "ticked " : "unticked ") << Name(c.action) << " " << CodeName(c.expected);
}

class AskDlgEndCode : public DialogTest, public testing::WithParamInterface<AskEndCase> {};

// The tick is made by clicking the box in the open dialog, so the case covers the path that
// enables OK and does not set a flag directly.
TEST_P(AskDlgEndCode, EndsWithTheDesignedCode) {
  const AskEndCase& c = GetParam();
  CAskDlg dialog(m_context);
  dialog.SetMessageId(kStrUpdateStarting);
  dialog.OpenModeless();
  if (c.tick) Button(dialog, CAskDlg::kIdcAcknowledged)->click();
  EXPECT_EQ(Perform(dialog, c.action), c.expected) << "ticked " << c.tick << " " << Name(c.action);
}

// Without the tick neither OK nor Enter ends the dialog. Every way of cancelling works with or
// without it, and the close button counts as Cancel.
INSTANTIATE_TEST_SUITE_P(
    Table, AskDlgEndCode,
    testing::Values(AskEndCase{false, Action::kButton1, kStillOpen}, AskEndCase{false, Action::kEnter, kStillOpen},
                    AskEndCase{true, Action::kButton1, kOk}, AskEndCase{true, Action::kEnter, kOk},
                    AskEndCase{false, Action::kButton2, kCancel}, AskEndCase{true, Action::kButton2, kCancel},
                    AskEndCase{false, Action::kEscape, kCancel}, AskEndCase{true, Action::kEscape, kCancel},
                    AskEndCase{true, Action::kCloseButton, kCancel}, AskEndCase{false, Action::kAltF4, kCancel},
                    AskEndCase{false, Action::kWindowClose, kCancel}, AskEndCase{true, Action::kF1, kStillOpen}),
    test::ReadableCaseName{});

// OK must follow the tick in both directions, so the box is clicked twice. The single 0x30 at the
// end comes from opening: clicking the box adds no beep.
TEST_F(DialogTest, AskDlgOkFollowsTheTick) {
  CAskDlg dialog(m_context);
  dialog.OpenModeless();
  QAbstractButton* ok = Button(dialog, kOk);
  QAbstractButton* check = Button(dialog, CAskDlg::kIdcAcknowledged);
  EXPECT_FALSE(ok->isEnabled());
  check->click();
  EXPECT_TRUE(dialog.IsAcknowledged());
  EXPECT_TRUE(ok->isEnabled());
  check->click();
  EXPECT_FALSE(dialog.IsAcknowledged());
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_EQ(m_sounds, std::vector<unsigned>{0x30});
}

TEST_F(DialogTest, AskDlgLayoutAndTexts) {
  m_context.SetLanguage(kLanguageJapanese);
  CAskDlg dialog(m_context);
  dialog.SetMessageText("composed");
  dialog.OpenModeless();
  EXPECT_EQ(dialog.size(), QSize(680, 402));
  EXPECT_EQ(dialog.Control(CSkinDialog::kIdcClose)->geometry(), QRect(624, 20, 36, 36));
  // The pair of buttons is centred as in the message dialog: (680 - 271) / 2 = 204.5, cut to 204,
  // and the second follows at 204 + 148 = 352.
  EXPECT_EQ(dialog.Control(kOk)->geometry(), QRect(204, 325, 123, 52));
  EXPECT_EQ(dialog.Control(kCancel)->geometry(), QRect(352, 325, 123, 52));
  EXPECT_EQ(dialog.Control(CAskDlg::kIdcAcknowledged)->pos(), QPoint(125, 270));
  EXPECT_EQ(dialog.Control(CAskDlg::kIdcMessage)->geometry(), QRect(125, 90, 491, 170));
  QWidget* title = dialog.Control(CSkinDialog::kIdcTitle);
  EXPECT_EQ(title->pos(), QPoint(25, (77 - title->height()) / 2));
  EXPECT_EQ(Button(dialog, kOk)->text(), "OK");
  EXPECT_EQ(Button(dialog, kCancel)->text(), "キャンセル");
  EXPECT_EQ(Button(dialog, CAskDlg::kIdcAcknowledged)->text(), "確認しました");
  EXPECT_EQ(qobject_cast<QLabel*>(dialog.Control(CAskDlg::kIdcMessage))->text(), "composed");
}

// The text is set before the id, and the string of the id is shown. With neither set, the label is
// there but empty.
TEST_F(DialogTest, AskDlgMessageIdWinsOverTextAndNeitherLeavesItEmpty) {
  CAskDlg byId(m_context);
  byId.SetMessageText("ignored");
  byId.SetMessageId(kStrUpdateStarting);
  byId.OpenModeless();
  EXPECT_EQ(qobject_cast<QLabel*>(byId.Control(CAskDlg::kIdcMessage))->text(), "Firmware update is starting.");
  CAskDlg empty(m_context);
  empty.OpenModeless();
  EXPECT_TRUE(qobject_cast<QLabel*>(empty.Control(CAskDlg::kIdcMessage))->text().isEmpty());
}

// ---- Version dialog ----

struct SimpleEndCase {
  // The version and licence dialogs share this row type, since neither has a style or a tick that
  // could change the answer.
  Action action;
  int expected;
};

void PrintTo(const SimpleEndCase& c, std::ostream* os) { *os << Name(c.action) << " " << CodeName(c.expected); }

class VersionDlgEndCode : public DialogTest, public testing::WithParamInterface<SimpleEndCase> {};

TEST_P(VersionDlgEndCode, EndsWithTheDesignedCode) {
  CVersionDlg dialog(m_context);
  dialog.OpenModeless();
  EXPECT_EQ(Perform(dialog, GetParam().action), GetParam().expected) << Name(GetParam().action);
}

// Unlike in the message and question dialogs, the close button answers OK here. Escape, Alt+F4 and
// closing the window still answer Cancel.
INSTANTIATE_TEST_SUITE_P(Table, VersionDlgEndCode,
                         testing::Values(SimpleEndCase{Action::kButton1, kOk}, SimpleEndCase{Action::kEnter, kOk},
                                         SimpleEndCase{Action::kCloseButton, kOk},
                                         SimpleEndCase{Action::kEscape, kCancel},
                                         SimpleEndCase{Action::kAltF4, kCancel},
                                         SimpleEndCase{Action::kWindowClose, kCancel},
                                         SimpleEndCase{Action::kF1, kStillOpen}),
                         test::ReadableCaseName{});

// The id has to belong to a QLabel, because the cast gives null for other controls and the result
// is used at once.
QString LabelText(CSkinDialog& dialog, int id) { return qobject_cast<QLabel*>(dialog.Control(id))->text(); }

TEST_F(DialogTest, VersionDlgLayoutAndBuildStrings) {
  CVersionDlg dialog(m_context);
  dialog.OpenModeless();
  EXPECT_EQ(dialog.size(), QSize(745, 350));
  EXPECT_EQ(dialog.Control(CSkinDialog::kIdcClose)->geometry(), QRect(689, 20, 36, 36));
  EXPECT_EQ(dialog.Control(kOk)->geometry(), QRect(597, 273, 123, 52));
  EXPECT_EQ(dialog.Control(CVersionDlg::kIdcProduct)->pos(), QPoint(165, 120));
  EXPECT_EQ(dialog.Control(CVersionDlg::kIdcVersion)->pos(), QPoint(165, 165));
  EXPECT_EQ(dialog.Control(CVersionDlg::kIdcLegal)->pos(), QPoint(35, 210));
  QWidget* title = dialog.Control(CSkinDialog::kIdcTitle);
  EXPECT_EQ(title->pos(), QPoint(40, (77 - title->height()) / 2));
  EXPECT_EQ(LabelText(dialog, CVersionDlg::kIdcProduct), "Cobaltix");
  // The version macro is joined to the label by the compiler, so it must be defined as a string
  // literal. The two spaces belong to the expected text.
  EXPECT_EQ(LabelText(dialog, CVersionDlg::kIdcVersion), QStringLiteral("Version:  " COBALTIX_FILE_VERSION));
  EXPECT_EQ(LabelText(dialog, CVersionDlg::kIdcLegal), QStringLiteral(COBALTIX_LEGAL_COPYRIGHT));
}

struct VersionLineCase {
  int language;
  const char* version;  // nullptr: no version data
  const char* expected;
};

void PrintTo(const VersionLineCase& c, std::ostream* os) {
  *os << "language " << c.language << " version " << (c.version != nullptr ? c.version : "none");
}

class VersionDlgLine : public DialogTest, public testing::WithParamInterface<VersionLineCase> {};

// One space is put between the label and the value. Where two appear, as in "Version:  2.5.1" for
// language 0, the label brings the other one itself; for language 7 it does not, so only one
// remains.
TEST_P(VersionDlgLine, LabelAndValueJoinedBySpace) {
  const VersionLineCase& c = GetParam();
  m_context.SetLanguage(c.language);
  CVersionDlg dialog(m_context);
  // nullopt stands for missing data and is not the same as an empty string. The legal line is left
  // out in every row here and must come out empty.
  dialog.SetVersionStrings(c.version ? std::optional<QString>(c.version) : std::nullopt, std::nullopt);
  dialog.OpenModeless();
  EXPECT_EQ(LabelText(dialog, CVersionDlg::kIdcVersion), QString::fromUtf8(c.expected));
  EXPECT_TRUE(LabelText(dialog, CVersionDlg::kIdcLegal).isEmpty());
}

// "%s%n" has to appear unchanged, which shows that the value is never used as a format. Without a
// version the whole line is empty, label included.
INSTANTIATE_TEST_SUITE_P(Languages, VersionDlgLine,
                         testing::Values(VersionLineCase{0, "2.5.1", "Version:  2.5.1"},
                                         VersionLineCase{4, "2.5.1", "Version:  2.5.1"},
                                         VersionLineCase{7, "2.5.1", "Version: 2.5.1"},
                                         VersionLineCase{6, "2.5.1", "版本： 2.5.1"},
                                         VersionLineCase{0, "%s%n", "Version:  %s%n"}, VersionLineCase{0, nullptr, ""}),
                         test::ReadableCaseName{});

// A QLabel with a buddy takes an ampersand as a shortcut mark and drops it from view. Having no
// buddy, and plain text in place of guessed markup, keeps "R&D & Co" as written.
TEST_F(DialogTest, VersionDlgShowsAmpersandsLiterally) {
  CVersionDlg dialog(m_context);
  dialog.SetVersionStrings("1.0.0", "Copyright (C) Valdren Storage R&D & Co");
  dialog.OpenModeless();
  auto* legal = qobject_cast<QLabel*>(dialog.Control(CVersionDlg::kIdcLegal));
  EXPECT_EQ(legal->text(), "Copyright (C) Valdren Storage R&D & Co");
  EXPECT_EQ(legal->buddy(), nullptr) << "no mnemonic is taken from the text";
  EXPECT_EQ(legal->textFormat(), Qt::PlainText);
}

// ---- Licence dialog ----

class EulaDlgEndCode : public DialogTest, public testing::WithParamInterface<SimpleEndCase> {};

// Enter must still end the dialog with OK, although the dialog also holds a text view that could
// take keys.
TEST_P(EulaDlgEndCode, EndsWithTheDesignedCode) {
  CEulaDlg dialog(m_context);
  dialog.OpenModeless();
  EXPECT_EQ(Perform(dialog, GetParam().action), GetParam().expected) << Name(GetParam().action);
}

INSTANTIATE_TEST_SUITE_P(Table, EulaDlgEndCode,
                         testing::Values(SimpleEndCase{Action::kButton1, kOk}, SimpleEndCase{Action::kEnter, kOk},
                                         SimpleEndCase{Action::kCloseButton, kOk},
                                         SimpleEndCase{Action::kEscape, kCancel},
                                         SimpleEndCase{Action::kAltF4, kCancel},
                                         SimpleEndCase{Action::kF1, kStillOpen}),
                         test::ReadableCaseName{});

struct LicenceChoiceCase {
  int language;
  int id;
  // Only the beginning of the text is compared, so the body of a licence can change without
  // touching the table.
  const char* titleStart;
};

void PrintTo(const LicenceChoiceCase& c, std::ostream* os) { *os << "language " << c.language << " licence " << c.id; }

class EulaDlgLicence : public DialogTest, public testing::WithParamInterface<LicenceChoiceCase> {};

// Checks the choice twice: first the static mapping alone, then the id the dialog really loaded
// for the context's language.
TEST_P(EulaDlgLicence, StreamsTheLicenceOfTheLanguage) {
  const LicenceChoiceCase& c = GetParam();
  EXPECT_EQ(CEulaDlg::LicenceResourceId(c.language), c.id);
  m_context.SetLanguage(c.language);
  CEulaDlg dialog(m_context);
  dialog.OpenModeless();
  EXPECT_EQ(dialog.LoadedLicenceId(), c.id);
  const QResource resource(QStringLiteral(":/rcdata/%1.rtf").arg(c.id));
  EXPECT_EQ(dialog.Stream().Total(), static_cast<uint32_t>(resource.size()));
  // The position is where reading stopped. Reaching the total shows that the text was not cut off
  // after a first chunk.
  EXPECT_EQ(dialog.Stream().Position(), dialog.Stream().Total()) << "the whole resource was streamed";
  EXPECT_TRUE(dialog.TextView()->toPlainText().startsWith(QString::fromUtf8(c.titleStart)));
}

// Languages 0 to 7 map to 9200 plus the language. Numbers outside that range, here 8, 9 and -1,
// fall back to 9200.
INSTANTIATE_TEST_SUITE_P(
    Languages, EulaDlgLicence,
    testing::Values(LicenceChoiceCase{0, 9200, "Cobaltix End User"}, LicenceChoiceCase{1, 9201, "Contrat de licence"},
                    LicenceChoiceCase{2, 9202, "Endbenutzer"}, LicenceChoiceCase{3, 9203, "Contratto"},
                    LicenceChoiceCase{4, 9204, "Contrato de licencia"},
                    LicenceChoiceCase{5, 9205, "Contrato de licença"}, LicenceChoiceCase{6, 9206, "Cobaltix 最终用户"},
                    LicenceChoiceCase{7, 9207, "Cobaltix 使用許諾"}, LicenceChoiceCase{8, 9200, "Cobaltix End User"},
                    LicenceChoiceCase{9, 9200, "Cobaltix End User"}, LicenceChoiceCase{-1, 9200, "Cobaltix End User"}),
    test::ReadableCaseName{});

TEST_F(DialogTest, EulaDlgLayoutAndTexts) {
  m_context.SetLanguage(kLanguageChinese);
  CEulaDlg dialog(m_context);
  dialog.OpenModeless();
  EXPECT_EQ(dialog.size(), QSize(580, 530));
  EXPECT_EQ(dialog.Control(CSkinDialog::kIdcClose)->geometry(), QRect(524, 20, 36, 36));
  // The right edge of OK is 432 + 123 = 555, the same as that of the text box, 25 + 530. Both
  // leave a margin of 25 in the width of 580.
  EXPECT_EQ(dialog.Control(kOk)->geometry(), QRect(432, 453, 123, 52));
  EXPECT_EQ(dialog.Control(CEulaDlg::kIdcHeading)->pos(), QPoint(25, 87));
  EXPECT_EQ(dialog.Control(CEulaDlg::kIdcSubheading)->pos(), QPoint(25, 127));
  EXPECT_EQ(dialog.Control(CEulaDlg::kIdcText)->geometry(), QRect(25, 182, 530, 245));
  QWidget* title = dialog.Control(CSkinDialog::kIdcTitle);
  EXPECT_EQ(title->pos(), QPoint(25, (77 - title->height()) / 2));
  EXPECT_EQ(LabelText(dialog, CEulaDlg::kIdcHeading), "最终用户许可协议");
  // The subheading is a single space in this language, not an empty string, so the two must not be
  // swapped.
  EXPECT_EQ(LabelText(dialog, CEulaDlg::kIdcSubheading), " ");
  EXPECT_EQ(dialog.Control(CEulaDlg::kIdcHeading)->font().pixelSize(), 20);
  EXPECT_EQ(dialog.Control(CEulaDlg::kIdcSubheading)->font().pixelSize(), 16);
  EXPECT_EQ(Button(dialog, kOk)->text(), "确定");
}

TEST_F(DialogTest, EulaDlgTextIsReadOnlyScrollableAndSelectable) {
  CEulaDlg dialog(m_context);
  dialog.OpenModeless();
  CRtfView* view = dialog.TextView();
  // Taken before any key is sent, so that the typing and the Delete below can be shown to change
  // nothing.
  const QString before = view->toPlainText();
  EXPECT_TRUE(view->isReadOnly());
  EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  view->setFocus();
  QTest::keyClicks(view, "typed");
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(view->toPlainText(), before);
  EXPECT_TRUE(dialog.isVisible());
  view->selectAll();
  // Only the lengths are compared. selectedText() separates paragraphs with U+2029 where
  // toPlainText() uses a newline, so the strings differ, but each separator is one character in
  // both.
  EXPECT_EQ(view->textCursor().selectedText().size(), before.size());
  EXPECT_GT(view->verticalScrollBar()->maximum(), 0) << "the licence is longer than the view";
}

// ---- Dragging by the header band ----

TEST_F(DialogTest, HeaderBandDragsTheWindow) {
  // The band covers rows 0 to 76, which is 77 rows. Row 77 is the first of the body, and a
  // negative row lies outside.
  EXPECT_TRUE(CSkinDialog::IsCaptionPoint({10, 0}));
  EXPECT_TRUE(CSkinDialog::IsCaptionPoint({10, 76}));
  EXPECT_FALSE(CSkinDialog::IsCaptionPoint({10, 77}));
  EXPECT_FALSE(CSkinDialog::IsCaptionPoint({10, -1}));

  CVersionDlg dialog(m_context);
  dialog.OpenModeless();
  const QPoint start = dialog.pos();
  // Row 40 is inside the band, so the window follows the pointer: from (300, 40) to (340, 65) is a
  // shift of (40, 25).
  QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(300, 40));
  QTest::mouseMove(&dialog, QPoint(340, 65));
  QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(340, 65));
  EXPECT_EQ(dialog.pos(), start + QPoint(40, 25));

  const QPoint moved = dialog.pos();
  // Row 120 is below the band, so a similar drag must leave the window where the first one put it.
  QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(300, 120));
  QTest::mouseMove(&dialog, QPoint(340, 150));
  QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(340, 150));
  EXPECT_EQ(dialog.pos(), moved) << "the body does not drag";
}

}  // namespace
}  // namespace cobaltix
