// The check button: frame selection as a table, the box and caption layout, the tick left to
// the owner, and hover that repaints only the box column.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>

#include "ui/skin/CCheckBtn.h"
#include "ui/skin/CResourcePng.h"
#include "ui/skin/SkinColors.h"
#include "ui/skin/SkinIds.h"

namespace cobaltix::skin {
namespace {

struct CheckCase {
  const char* name;
  CCheckBtn::FrameState state;
  int frame;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// The values go into the aggregate by position, so this order must stay that of FrameState. Rows
// name a frame count only when the strip is shorter than usual.
CCheckBtn::FrameState State(bool enabled, bool pushed, bool focus, bool hover, int frameCount = kStripFrames) {
  return {enabled, pushed, focus, hover, frameCount};
}

// The table fixes the precedence: disabled beats pressed, pressed beats hover, hover beats focus.
// A frame the strip does not have falls back to 0: focus wants frame 3, but a strip of three ends
// at frame 2, so the answer is 0.
class CheckBtnFrame : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckBtnFrame, Selects) { EXPECT_EQ(CCheckBtn::SelectFrame(GetParam().state), GetParam().frame); }

//                                     enabled pushed focus  hover
INSTANTIATE_TEST_SUITE_P(Table, CheckBtnFrame,
                         ::testing::Values(CheckCase{"Normal", State(true, false, false, false), 0},
                                           CheckCase{"Focus", State(true, false, true, false), 3},
                                           CheckCase{"Hover", State(true, false, false, true), 1},
                                           CheckCase{"HoverWinsOverFocus", State(true, false, true, true), 1},
                                           CheckCase{"Pressed", State(true, true, false, false), 2},
                                           CheckCase{"PressedWinsOverHover", State(true, true, false, true), 2},
                                           CheckCase{"PressedWinsOverFocus", State(true, true, true, false), 2},
                                           CheckCase{"PressedFocusHover", State(true, true, true, true), 2},
                                           CheckCase{"Disabled", State(false, false, false, false), 4},
                                           CheckCase{"DisabledIgnoresEverything", State(false, true, true, true), 4},
                                           CheckCase{"NoFramesFocus", State(true, false, true, false, 0), 0},
                                           CheckCase{"NoFramesDisabled", State(false, false, false, false, 0), 0},
                                           CheckCase{"ThreeFramesFocus", State(true, false, true, false, 3), 0},
                                           CheckCase{"FourFramesDisabled", State(false, false, false, false, 4), 0}),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Records the rectangles the control is asked to repaint.
class RecordingCheckBtn : public CCheckBtn {
 public:
  using CCheckBtn::CCheckBtn;
  // Grows with every paint, so a test empties it just before the step it wants to measure.
  QRegion painted;

 protected:
  void paintEvent(QPaintEvent* event) override {
    painted += event->region();
    CCheckBtn::paintEvent(event);
  }
};

class CheckBtnWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    m_window.setWindowFlags(Qt::FramelessWindowHint);
    m_window.setGeometry(100, 100, 400, 200);
    m_check.setGeometry(20, 30, 200, 24);
    m_check.SetImage(kCheckBoxSize, kCheckBoxSize);
    m_check.setText(QStringLiteral("Acknowledged"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    m_check.setFont(font);
  }
  // Exposure is required, but the result of waiting for activation is dropped. The tests that need
  // the focus assert it themselves.
  void ShowAndActivate() {
    m_window.show();
    m_window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window, 5000));
    (void)QTest::qWaitForWindowActive(&m_window, 2000);
  }
  // The event goes straight to the control and the real pointer stays where it is. That is why a
  // position outside the control, such as x 250 on a width of 200, can be delivered too.
  void MoveOver(QPoint pos) {
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(m_check.mapToGlobal(pos)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&m_check, &move);
  }
  // Comparing two QImages also compares their formats, so this converts to the one ExpectedBox
  // builds.
  QImage Grab() { return m_check.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }
  // The box as it should look: frame `frame` of strip `id` over the body colour.
  static QImage ExpectedBox(int id, int frame) {
    CResourcePng png;
    png.Load(id);
    QImage image(kCheckBoxSize, kCheckBoxSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(kClrBody));
    QPainter p(&image);
    png.DrawFrame(p, 0, 0, frame, kCheckBoxSize, kCheckBoxSize);
    return image;
  }
  // Smoothed glyph edges blend into the background, so the brightest pixel stands for the caption
  // colour itself. bottom() and right() of a QRect are its last row and column, hence the <= in
  // both loops.
  static int Brightest(const QImage& image, const QRect& region) {
    int best = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
      for (int x = region.left(); x <= region.right(); ++x) best = std::max(best, qGray(image.pixel(x, y)));
    }
    return best;
  }

  // Must be declared before m_check. The window is built first as the parent and destroyed last,
  // so the child has already detached itself. The other way round, the parent would try to delete
  // a member object.
  QWidget m_window;
  RecordingCheckBtn m_check{&m_window};
};

TEST_F(CheckBtnWidget, SetImageKeepsTheSizeAndSetsTheSkinColours) {
  EXPECT_EQ(m_check.geometry(), QRect(20, 30, 200, 24));
  EXPECT_EQ(m_check.m_clrBack, kClrBody);
  EXPECT_EQ(m_check.m_clrText, kClrText);
  EXPECT_EQ(m_check.m_clrTextDisabled, kClrTextDisabled);
  EXPECT_FALSE(m_check.m_bChecked);
}

TEST_F(CheckBtnWidget, BoxSitsAtTheMarginCentredAndTheCaptionAfterIt) {
  // The control is 200 x 24 and the box 16 x 16, so the box top is (24 - 16) / 2 = 4. The column
  // keeps the box's x and width but takes the full height. The caption starts at 26, 5 pixels
  // after the box ends at 21, and gets the remaining 200 - 26 = 174.
  EXPECT_EQ(m_check.BoxRect(), QRect(5, 4, 16, 16));
  EXPECT_EQ(m_check.BoxColumn(), QRect(5, 0, 16, 24));
  EXPECT_EQ(m_check.TextRect(), QRect(26, 0, 174, 24));
  m_check.resize(200, 25);  // (25 - 16) / 2 truncates to 4
  EXPECT_EQ(m_check.BoxRect().y(), 4);
}

TEST_F(CheckBtnWidget, DrawsTheEmptyOrTickedBox) {
  QImage image = Grab();
  EXPECT_EQ(image.copy(5, 4, 16, 16), ExpectedBox(kImgCheckBoxEmpty, kFrameNormal));
  EXPECT_EQ(image.pixel(2, 2), QColor(kClrBody).rgb()) << "background around the box";
  // Setting the field asks for no repaint, but Grab draws the control afresh.
  m_check.m_bChecked = true;
  image = Grab();
  EXPECT_EQ(image.copy(5, 4, 16, 16), ExpectedBox(kImgCheckBoxTicked, kFrameNormal));
  EXPECT_EQ(Brightest(image, QRect(26, 0, 174, 24)), 0xFF) << "white caption";
}

TEST_F(CheckBtnWidget, DisabledDrawsFrameFourAndAGreyCaption) {
  m_check.m_bChecked = true;
  m_check.setEnabled(false);
  const QImage image = Grab();
  EXPECT_EQ(image.copy(5, 4, 16, 16), ExpectedBox(kImgCheckBoxTicked, kFrameDisabled));
  EXPECT_EQ(Brightest(image, QRect(26, 0, 174, 24)), 0x80);
}

// The click only emits the signal. Both the control's own flag and Qt's checked state must stay
// false, because the owner decides whether the tick is set.
TEST_F(CheckBtnWidget, ClickingDoesNotTickByItself) {
  ShowAndActivate();
  int clicks = 0;
  QObject::connect(&m_check, &QAbstractButton::clicked, [&] { ++clicks; });
  QTest::mouseClick(&m_check, Qt::LeftButton, {}, QPoint(10, 12));
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(m_check.m_bChecked);
  EXPECT_FALSE(m_check.isChecked());
}

TEST_F(CheckBtnWidget, FocusShowsFrameThreeUntilLost) {
  // Created before the window is shown, because a child added to a visible window stays hidden
  // until it is shown itself and could not take the focus.
  QWidget other(&m_window);
  other.setFocusPolicy(Qt::StrongFocus);
  other.setGeometry(300, 0, 20, 20);
  ShowAndActivate();
  // Showing the window may already have focused the control. Setting the focus again would then
  // change nothing, and the Tab reason would never reach it.
  m_check.clearFocus();
  m_check.setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(m_check.hasFocus()) << "the offscreen window did not take the focus";
  EXPECT_EQ(m_check.CurrentFrame(), kFrameFocus);
  QImage image = Grab();
  EXPECT_EQ(image.copy(5, 4, 16, 16).pixel(8, 8), ExpectedBox(kImgCheckBoxEmpty, kFrameFocus).pixel(8, 8));
  // Inverting a channel of 0x19 gives 0xFF - 0x19 = 0xE6, so this number has to change together
  // with the body colour.
  EXPECT_EQ(image.pixel(0, 0), qRgb(0xE6, 0xE6, 0xE6)) << "focus rectangle: the corner inverted";
  other.setFocus();
  EXPECT_EQ(m_check.CurrentFrame(), kFrameNormal);
  image = Grab();
  EXPECT_EQ(image.copy(5, 4, 16, 16), ExpectedBox(kImgCheckBoxEmpty, kFrameNormal));
  EXPECT_EQ(image.pixel(0, 0), QColor(kClrBody).rgb());
}

// The frame of the box follows the focus alone, while the rectangle also depends on the keyboard
// having been used. The two are therefore checked separately, before and after a key.
TEST_F(CheckBtnWidget, FocusRectangleWaitsForTheKeyboard) {
  ShowAndActivate();
  m_check.clearFocus();
  m_check.setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(m_check.hasFocus()) << "the offscreen window did not take the focus";
  EXPECT_EQ(m_check.CurrentFrame(), kFrameFocus) << "the box shows the focus however it came";
  EXPECT_EQ(Grab().pixel(0, 0), QColor(kClrBody).rgb()) << "focused by a click: no rectangle";
  // Shift neither clicks the button nor moves the focus, so the rectangle is all that can change.
  QTest::keyClick(&m_check, Qt::Key_Shift);
  EXPECT_EQ(Grab().pixel(0, 0), qRgb(0xE6, 0xE6, 0xE6)) << "a key was used: rectangle";
}

TEST_F(CheckBtnWidget, HoverOverTheCaptionLightsTheBoxAndRepaintsOnlyItsColumn) {
  ShowAndActivate();
  // Lets the paints left over from showing the window run first, or they would be counted as hover
  // repaints.
  QApplication::processEvents();
  m_check.painted = QRegion();
  MoveOver(QPoint(150, 12));  // over the caption, far from the box
  EXPECT_TRUE(m_check.IsHover());
  EXPECT_EQ(m_check.CurrentFrame(), kFrameHover);
  // A requested repaint is only queued, so the events have to run before the recorded region means
  // anything.
  QApplication::processEvents();
  EXPECT_EQ(m_check.painted, QRegion(m_check.BoxColumn()));
  // Further moves inside change nothing and repaint nothing.
  m_check.painted = QRegion();
  MoveOver(QPoint(160, 12));
  QApplication::processEvents();
  EXPECT_TRUE(m_check.painted.isEmpty());
  // A move outside (the control holds the pointer while a button is down) drops it.
  MoveOver(QPoint(250, 12));
  EXPECT_FALSE(m_check.IsHover());
}

TEST_F(CheckBtnWidget, HoverDropsOnLeaveAndWhenAModalDialogOrAPopupOpens) {
  ShowAndActivate();
  MoveOver(QPoint(10, 12));
  ASSERT_TRUE(m_check.IsHover());
  // Sent by hand because the moves above are synthetic: the real pointer never entered the
  // control, so no leave event would follow.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&m_check, &leave);
  EXPECT_FALSE(m_check.IsHover());

  MoveOver(QPoint(10, 12));
  ASSERT_TRUE(m_check.IsHover());
  QDialog dialog(&m_window);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setGeometry(500, 400, 100, 60);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 5000));
  EXPECT_FALSE(m_check.IsHover());
  // An open application-modal dialog blocks m_window, so it has to go before the popup is tried.
  dialog.close();

  MoveOver(QPoint(10, 12));
  ASSERT_TRUE(m_check.IsHover());
  QMenu menu(&m_window);
  menu.addAction(QStringLiteral("Item"));
  // popup() returns at once, where exec() would hold the test until the menu closed.
  menu.popup(m_check.mapToGlobal(QPoint(0, 30)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, 5000));
  EXPECT_FALSE(m_check.IsHover());
  menu.close();
}

}  // namespace
}  // namespace cobaltix::skin
