// The image button: frame selection as a table, face and caption painting, sizes, and the hover
// frame dropped when the pointer leaves, when a window covers the button and when a modal
// dialog opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "ui/skin/CImageButton.h"
#include "ui/skin/CResourcePng.h"
#include "ui/skin/SkinColors.h"
#include "ui/skin/SkinIds.h"

namespace cobaltix::skin {
namespace {

// One row of the frame table. The name becomes the suffix of the gtest test name, so it must be
// unique and hold only letters and digits.
struct FrameCase {
  const char* name;
  CImageButton::FrameState state;
  int frame;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// Fills FrameState by position, so the parameters must stay in the order of its members: swapped
// bools would still compile. The frame count defaults to a full strip, and only the rows about
// short strips pass their own.
CImageButton::FrameState State(bool enabled, bool hover, bool pushed, bool focus, bool captionFocus,
                               bool selectedWhenDisabled, int frameCount = kStripFrames) {
  return {enabled, hover, pushed, focus, captionFocus, selectedWhenDisabled, frameCount};
}

class ImageButtonFrame : public ::testing::TestWithParam<FrameCase> {};

// SelectFrame works from the state alone, so the table needs no widget or window. For example, a
// press wants frame 2, but a strip of two frames holds only 0 and 1, so the result is 0. A
// disabled, selected button on four frames also expects 0, although index 3 exists there.
TEST_P(ImageButtonFrame, Selects) { EXPECT_EQ(CImageButton::SelectFrame(GetParam().state), GetParam().frame); }

//                                            enabled hover  pushed focus  capFoc selDis
INSTANTIATE_TEST_SUITE_P(
    Table, ImageButtonFrame,
    ::testing::Values(FrameCase{"Normal", State(true, false, false, false, false, false), 0},
                      FrameCase{"Hover", State(true, true, false, false, false, false), 1},
                      FrameCase{"Pressed", State(true, false, true, false, false, false), 2},
                      FrameCase{"PressedWinsOverHover", State(true, true, true, false, false, false), 2},
                      FrameCase{"FocusAloneShowsNoGlow", State(true, false, false, true, false, false), 0},
                      FrameCase{"FocusHoverWithoutCaptionFocus", State(true, true, false, true, false, false), 1},
                      FrameCase{"CaptionFocusWithoutFocus", State(true, false, false, false, true, false), 0},
                      FrameCase{"CaptionFocusFocused", State(true, false, false, true, true, false), 3},
                      FrameCase{"CaptionFocusFocusedHover", State(true, true, false, true, true, false), 1},
                      FrameCase{"CaptionFocusFocusedPressed", State(true, false, true, true, true, false), 2},
                      FrameCase{"CaptionFocusFocusedHoverPressed", State(true, true, true, true, true, false), 2},
                      FrameCase{"Disabled", State(false, false, false, false, false, false), 4},
                      FrameCase{"DisabledIgnoresHoverAndPress", State(false, true, true, false, false, false), 4},
                      FrameCase{"DisabledSelected", State(false, false, false, false, false, true), 3},
                      FrameCase{"DisabledSelectedHover", State(false, true, false, false, false, true), 3},
                      FrameCase{"SelectedFlagWhileEnabled", State(true, false, false, false, false, true), 0},
                      FrameCase{"SelectedFlagWhileEnabledHover", State(true, true, false, false, false, true), 1},
                      // A frame the strip does not hold falls back to 0.
                      FrameCase{"NoFaceDisabled", State(false, false, false, false, false, false, 0), 0},
                      FrameCase{"NoFaceDisabledSelected", State(false, false, false, false, false, true, 0), 0},
                      FrameCase{"NoFaceHover", State(true, true, false, false, false, false, 0), 0},
                      FrameCase{"OneFrameHover", State(true, true, false, false, false, false, 1), 0},
                      FrameCase{"TwoFramesPressed", State(true, false, true, false, false, false, 2), 0},
                      FrameCase{"FourFramesDisabled", State(false, false, false, false, false, false, 4), 0},
                      FrameCase{"FourFramesDisabledSelected", State(false, false, false, false, false, true, 4), 0},
                      // The caption-focus rule runs after the fallback and overrides it.
                      FrameCase{"NoFaceCaptionFocusFocused", State(true, false, false, true, true, false, 0), 3}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// The rows amount to one rule: the rectangle shows when the button has the focus, unless it is a
// caption-focus button with a caption. Without the focus nothing shows, whatever the other flags
// say.
TEST(ImageButtonFocusRect, ShownUnlessTheGlowShowsTheFocus) {
  struct Case {
    bool focus, captionFocus, hasCaption, shows;
  };
  const Case cases[] = {
      {true, true, true, false},   // caption-focus button with a caption: frame 3 instead
      {true, true, false, true},   // caption-focus button, empty caption: glow and rectangle
      {true, false, true, true},   // m_bCaption button: rectangle
      {true, false, false, true},  // header button without caption options: rectangle
      {false, true, true, false}, {false, false, false, false},
  };
  for (const Case& c : cases) {
    // gtest writes bools as words, so a failure in the second row ends in "truetruefalse".
    EXPECT_EQ(CImageButton::ShowsFocusRect(c.focus, c.captionFocus, c.hasCaption), c.shows)
        << c.focus << c.captionFocus << c.hasCaption;
  }
}

// A parent window of the skin's body colour holding the buttons, shown on the offscreen screen.
class ImageButtonWidget : public ::testing::Test {
 protected:
  // Without a frame the window's contents start at its own position, so a button at (20, 20) lies
  // at (120, 120) on the screen. The window is not shown here, because tests that only grab a
  // picture do not need it.
  void SetUp() override {
    m_window.setGeometry(100, 100, 400, 300);
    m_window.setWindowFlags(Qt::FramelessWindowHint);
  }
  // Shows the window with the buttons created so far; a button added later needs its own show().
  // Exposure is required, but the wait for activation may fail unnoticed, so tests that depend on
  // the focus assert hasFocus() themselves. A failed ASSERT leaves only this helper, not the
  // calling test.
  void ShowAndActivate() {
    m_window.show();
    m_window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window, 5000));
    (void)QTest::qWaitForWindowActive(&m_window, 2000);
  }
  // The face drawn by hand: the fill, then frame `frame` of strip `id`.
  static QImage ExpectedFace(int id, int frame, int width, int height, std::uint32_t fill) {
    CResourcePng png;
    // The result is not checked here: the callers have already asserted SetImage for the same
    // strip.
    png.Load(id);
    // The same format as Grab returns, because QImage counts pictures of different formats as
    // unequal.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // QColor built from an RGB number ignores the alpha byte, so the fill is opaque.
    image.fill(QColor(fill));
    QPainter p(&image);
    png.DrawFrame(p, 0, 0, frame, width, height);
    return image;
  }
  // A pointer move delivered to the widget as the window system would, without moving the cursor.
  static void MoveOver(QWidget& widget, QPoint pos) {
    // Carries both the local and the global position, and no pressed button, so it reads as
    // hovering and not as a drag. sendEvent returns after delivery, so a test can check the hover
    // state on the next line.
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(widget.mapToGlobal(pos)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
  }
  static QImage Grab(QWidget& widget) {
    // grab() runs the widget's painting into a pixmap even when the window was never shown, and
    // paints afresh at each call.
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  // Brightest grey level among the pixels of a region: tells white captions from grey ones.
  static int Brightest(const QImage& image, const QRect& region) {
    int best = 0;
    // QRect's bottom() and right() are the last row and column inside the region, hence the <= in
    // both loops.
    for (int y = region.top(); y <= region.bottom(); ++y) {
      for (int x = region.left(); x <= region.right(); ++x) best = std::max(best, qGray(image.pixel(x, y)));
    }
    return best;
  }

  // Parent of the buttons that the tests keep on the stack. The fixture is destroyed after the
  // test body, so the buttons go first and detach themselves; a window destroyed earlier would try
  // to delete them.
  QWidget m_window;
};

TEST_F(ImageButtonWidget, SetImageSizesTheButtonToOneFrame) {
  CImageButton button(&m_window);
  button.setGeometry(30, 40, 200, 20);
  EXPECT_TRUE(button.SetImage(kImgPushButton, 123, 52));
  // The position (30, 40) stays while the size changes from 200 x 20 to 123 x 52, the size of one
  // frame.
  EXPECT_EQ(button.geometry(), QRect(30, 40, 123, 52)) << "resized, not moved";
  EXPECT_EQ(button.FrameCount(), 5);
  EXPECT_EQ(button.ImageId(), kImgPushButton);
  EXPECT_EQ(button.sizeHint(), QSize(123, 52));
}

TEST_F(ImageButtonWidget, KindsGiveTheDesignedFaceFillAndOption) {
  // id is what the test passes and face is the strip expected afterwards. They differ for Tab and
  // Push, which get 0 and choose their own strip.
  struct Case {
    CImageButton::Kind kind{};
    int id = 0;  // passed
    int face = 0;
    QSize size;
    std::uint32_t fill = 0;
    bool caption = false, captionFocus = false;
  };
  using Kind = CImageButton::Kind;
  const Case cases[] = {
      {Kind::Header, kImgInfoButton, kImgInfoButton, QSize(36, 36), kClrHeader, false, false},
      {Kind::Header, kImgCloseButton, kImgCloseButton, QSize(36, 36), kClrHeader, false, false},
      {Kind::Footer, kImgFirmwareButton, kImgFirmwareButton, QSize(103, 55), kClrHeader, false, false},
      {Kind::Footer, kImgSettingsButtonNewer, kImgSettingsButtonNewer, QSize(103, 55), kClrHeader, false, false},
      {Kind::Tab, 0, kImgTabButton, QSize(162, 47), kClrBody, true, false},
      {Kind::Push, 0, kImgPushButton, QSize(123, 52), kClrBody, false, true},
  };
  for (const Case& c : cases) {
    // Adds the strip's number to any failure in the loop, since the rows have no names.
    SCOPED_TRACE(c.face);
    CImageButton button(&m_window);
    // Every row expects at least one of the two options to be false, so starting from true exposes
    // a kind that does not clear it.
    button.m_bCaption = button.m_bCaptionFocus = true;  // overwritten by the kind
    button.m_bSelectedWhenDisabled = true;              // left alone
    EXPECT_TRUE(button.SetKind(c.kind, c.id));
    EXPECT_EQ(button.ImageId(), c.face);
    EXPECT_EQ(button.size(), c.size);
    EXPECT_EQ(button.m_clrBack, c.fill);
    EXPECT_EQ(button.m_bCaption, c.caption);
    EXPECT_EQ(button.m_bCaptionFocus, c.captionFocus);
    EXPECT_TRUE(button.m_bSelectedWhenDisabled);
  }
}

TEST_F(ImageButtonWidget, MissingStripLeavesTheButtonFacelessAtItsSize) {
  CImageButton button(&m_window);
  button.setGeometry(30, 40, 90, 30);
  // A failed load returns false and leaves the geometry alone, yet the requested id is still
  // recorded, as the checks below show.
  EXPECT_FALSE(button.SetImage(9015, 123, 52));
  EXPECT_EQ(button.geometry(), QRect(30, 40, 90, 30));
  EXPECT_EQ(button.FrameCount(), 0);
  EXPECT_EQ(button.ImageId(), 9015);
  // A face that loaded before is replaced, not kept.
  ASSERT_TRUE(button.SetImage(kImgCloseButton, 36, 36));
  EXPECT_FALSE(button.SetImage(9015, 36, 36));
  EXPECT_EQ(button.FrameCount(), 0);
  // A kind keeps its designed size without its strip, so the window's layout holds.
  button.setGeometry(30, 40, 90, 30);
  // Here false reports only the missing strip: the size grows from 90 x 30 to 103 x 55 and the
  // fill is set all the same.
  EXPECT_FALSE(button.SetKind(CImageButton::Kind::Footer, 9015));
  EXPECT_EQ(button.geometry(), QRect(30, 40, 103, 55));
  EXPECT_EQ(button.m_clrBack, kClrHeader);
}

TEST_F(ImageButtonWidget, PaintsTheFrameOverTheFillColour) {
  CImageButton button(&m_window);
  button.m_clrBack = kClrHeader;
  ASSERT_TRUE(button.SetImage(kImgCloseButton, 36, 36));
  // Compares every pixel, which works only because this button has no caption and no focus
  // rectangle.
  EXPECT_EQ(Grab(button), ExpectedFace(kImgCloseButton, kFrameNormal, 36, 36, kClrHeader));
  button.setEnabled(false);
  EXPECT_EQ(Grab(button), ExpectedFace(kImgCloseButton, kFrameDisabled, 36, 36, kClrHeader));
  // The flag is a plain member and needs no repaint request here, as Grab paints again. The
  // disabled button moves from frame 4 to frame 3, the one also used for the focus glow.
  button.m_bSelectedWhenDisabled = true;
  EXPECT_EQ(Grab(button), ExpectedFace(kImgCloseButton, kFrameFocus, 36, 36, kClrHeader));
}

TEST_F(ImageButtonWidget, PressedButtonDrawsFrameTwo) {
  CImageButton button(&m_window);
  button.m_clrBack = kClrBody;
  ASSERT_TRUE(button.SetImage(kImgPushButton, 123, 52));
  // setDown presses the button without a pointer, so hover stays off and the frame comes from the
  // press alone.
  button.setDown(true);
  EXPECT_EQ(button.CurrentFrame(), kFramePressed);
  EXPECT_EQ(Grab(button), ExpectedFace(kImgPushButton, kFramePressed, 123, 52, kClrBody));
}

// Tells the caption's colour from the brightest pixel where the text lies. This needs a face
// darker than the grey caption, which is asserted first; otherwise the face could supply the
// brightest pixel.
TEST_F(ImageButtonWidget, DisabledCaptionIsGreyUnlessShownSelected) {
  CImageButton button(&m_window);
  button.m_clrBack = kClrBody;
  button.m_bCaptionFocus = true;
  button.setText(QStringLiteral("OK"));
  QFont font(QStringLiteral("DejaVu Sans"));
  // Large bold strokes contain fully covered pixels. With thin ones, smoothing could keep every
  // pixel below the exact values expected here.
  font.setPixelSize(20);
  font.setBold(true);
  button.setFont(font);
  ASSERT_TRUE(button.SetImage(kImgPushButton, 123, 52));
  // The middle of the 123 x 52 face, columns 40 to 82 and rows 14 to 37, leaving 40 pixels free on
  // both sides and 14 above and below.
  const QRect captionArea(40, 14, 43, 24);
  const int faceOnly = Brightest(ExpectedFace(kImgPushButton, kFrameNormal, 123, 52, kClrBody), captionArea);
  ASSERT_LT(faceOnly, 0x80) << "the face itself is dark where the caption goes";
  EXPECT_EQ(Brightest(Grab(button), captionArea), 0xFF) << "white caption";
  button.setEnabled(false);
  EXPECT_EQ(Brightest(Grab(button), captionArea), 0x80) << "grey caption on frame 4";
  button.m_bSelectedWhenDisabled = true;
  EXPECT_EQ(button.CurrentFrame(), kFrameFocus);
  EXPECT_EQ(Brightest(Grab(button), captionArea), 0xFF) << "white caption on the selected frame";
}

// Compares the two ways of showing the focus on two buttons of one window. Both exist before the
// window is shown, so both are visible and can take the focus in turn.
TEST_F(ImageButtonWidget, FocusIsShownByGlowOrByFocusRectangle) {
  CImageButton header(&m_window);
  header.m_clrBack = kClrHeader;
  ASSERT_TRUE(header.SetImage(kImgCloseButton, 36, 36));
  CImageButton captioned(&m_window);
  captioned.move(0, 100);
  captioned.m_clrBack = kClrBody;
  captioned.m_bCaptionFocus = true;
  captioned.setText(QStringLiteral("OK"));
  ASSERT_TRUE(captioned.SetImage(kImgPushButton, 123, 52));
  ShowAndActivate();

  // Activating the window may already have focused this button, and setFocus on a focused widget
  // does nothing. Clearing first makes the Tab reason reach the button.
  header.clearFocus();
  header.setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(header.hasFocus()) << "the offscreen window did not take the focus";
  // Header button: normal frame plus the dotted rectangle (corner pixel inverted from black).
  QImage image = Grab(header);
  EXPECT_EQ(header.CurrentFrame(), kFrameNormal);
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
  // The middle pixel stays black between two inverted ones, which proves a dotted line and not a
  // solid one.
  EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(2, 0), qRgb(255, 255, 255));

  captioned.setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(captioned.hasFocus());
  EXPECT_EQ(captioned.CurrentFrame(), kFrameFocus);
  image = Grab(captioned);
  const QImage glow = ExpectedFace(kImgPushButton, kFrameFocus, 123, 52, kClrBody);
  // The corner is where the rectangle would start, so one pixel equal to the hand-drawn glow frame
  // is enough to rule it out.
  EXPECT_EQ(image.pixel(0, 0), glow.pixel(0, 0)) << "no focus rectangle on the glowing button";
  EXPECT_EQ(Grab(header).pixel(0, 0), qRgb(0, 0, 0)) << "the header button lost its rectangle with the focus";

  // The same button with an empty caption shows both the glow and the rectangle.
  captioned.setText(QString());
  image = Grab(captioned);
  // With no text the caption no longer counts, so ShowsFocusRect gives true and the corner differs
  // from the bare glow.
  EXPECT_NE(image.pixel(0, 0), glow.pixel(0, 0));
}

// Walks one window through four ways of getting or using the focus: activation, Tab, a click and a
// key press. The rectangle is expected only after the keyboard was used, although the button has
// the focus in all four.
TEST_F(ImageButtonWidget, FocusRectangleWaitsForTheKeyboard) {
  CImageButton header(&m_window);
  header.m_clrBack = kClrHeader;
  ASSERT_TRUE(header.SetImage(kImgInfoButton, 36, 36));
  CImageButton other(&m_window);
  other.move(100, 0);
  ASSERT_TRUE(other.SetImage(kImgCloseButton, 36, 36));
  ShowAndActivate();
  // The checks below mean something only if the button really has the focus, since a button
  // without it shows no rectangle either.
  ASSERT_TRUE(header.hasFocus()) << "the first button takes the focus with the window";
  EXPECT_EQ(Grab(header).pixel(0, 0), qRgb(0, 0, 0)) << "focused with the window: no rectangle";
  other.setFocus(Qt::TabFocusReason);
  EXPECT_EQ(Grab(other).pixel(0, 0), qRgb(255, 255, 255)) << "focused by Tab: rectangle";
  QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(18, 18));
  ASSERT_TRUE(header.hasFocus());
  EXPECT_EQ(Grab(header).pixel(0, 0), qRgb(0, 0, 0)) << "clicked: no rectangle";
  // Shift neither clicks the button nor moves the focus, so the rectangle can come only from the
  // key press itself.
  QTest::keyClick(&header, Qt::Key_Shift);
  EXPECT_EQ(Grab(header).pixel(0, 0), qRgb(255, 255, 255)) << "a key was used: rectangle";
}

TEST_F(ImageButtonWidget, HoverFollowsThePointerAndDropsOnLeave) {
  CImageButton button(&m_window);
  ASSERT_TRUE(button.SetImage(kImgPushButton, 123, 52));
  button.move(20, 20);
  ShowAndActivate();
  MoveOver(button, QPoint(60, 26));
  EXPECT_TRUE(button.IsHover());
  EXPECT_EQ(button.CurrentFrame(), kFrameHover);
  // Leaving is also delivered by hand, because MoveOver never moved the real cursor and no window
  // system event would follow.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_FALSE(button.IsHover());
  EXPECT_EQ(button.CurrentFrame(), kFrameNormal);
}

// Covers two separate demands: the hover frame goes as soon as the window opens, and later moves
// sent to the covered button do not bring it back.
TEST_F(ImageButtonWidget, HoverDropsWhenAnotherWindowCoversTheButton) {
  CImageButton button(&m_window);
  ASSERT_TRUE(button.SetImage(kImgPushButton, 123, 52));
  button.move(20, 20);
  ShowAndActivate();
  MoveOver(button, QPoint(60, 26));
  ASSERT_TRUE(button.IsHover());
  // A window appears over the pointer: the hover frame goes at once, before any move.
  QWidget cover;
  cover.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // Exactly the button's rectangle in screen coordinates, so the pointer's place is certainly
  // covered.
  cover.setGeometry(QRect(button.mapToGlobal(QPoint(0, 0)), QSize(123, 52)));
  cover.show();
  // Checked before any wait, so no events are processed in between: the button has to react during
  // show() itself.
  EXPECT_FALSE(button.IsHover());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover, 5000));
  cover.raise();
  // The pointer at the button's place now reaches the cover, not the button.
  MoveOver(button, QPoint(60, 26));
  EXPECT_FALSE(button.IsHover());
  // One pixel further on, so a button that merely ignored a repeated position would still fail.
  MoveOver(button, QPoint(61, 27));
  EXPECT_FALSE(button.IsHover());
}

// The counterpart of the covering test: hover must survive windows that do not take the pointer
// away.
TEST_F(ImageButtonWidget, HoverStaysWhenAWindowOpensElsewhereOrATooltipShows) {
  CImageButton button(&m_window);
  ASSERT_TRUE(button.SetImage(kImgPushButton, 123, 52));
  button.move(20, 20);
  ShowAndActivate();
  MoveOver(button, QPoint(60, 26));
  ASSERT_TRUE(button.IsHover());
  QWidget elsewhere;
  elsewhere.setWindowFlags(Qt::FramelessWindowHint);
  // The parent ends at x 499 and y 399, so this window lies wholly outside it and away from the
  // pointer.
  elsewhere.setGeometry(600, 450, 50, 50);
  elsewhere.show();
  EXPECT_TRUE(button.IsHover());
  QWidget tip(nullptr, Qt::ToolTip);
  // The tooltip starts at (170, 140) and is 80 x 20, so it does cover the pointer at (180, 146).
  // Hover must stay because of the window's type, not its place.
  tip.setGeometry(QRect(button.mapToGlobal(QPoint(50, 20)), QSize(80, 20)));
  tip.show();
  EXPECT_TRUE(button.IsHover());
}

TEST_F(ImageButtonWidget, HoverDropsWhenAModalDialogOpens) {
  CImageButton button(&m_window);
  ASSERT_TRUE(button.SetImage(kImgPushButton, 123, 52));
  button.move(20, 20);
  ShowAndActivate();
  MoveOver(button, QPoint(60, 26));
  ASSERT_TRUE(button.IsHover());
  QDialog dialog(&m_window);
  // Set before show(), because a change of modality on a visible window takes effect only once it
  // is hidden and shown again.
  dialog.setWindowModality(Qt::ApplicationModal);
  // Far from the pointer at (180, 146), so hover has to drop because the dialog is modal and not
  // because it covers the button.
  dialog.setGeometry(500, 400, 100, 60);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 5000));
  EXPECT_FALSE(button.IsHover());
  dialog.close();
}

TEST_F(ImageButtonWidget, HoverDropsWhenAPopupMenuOpens) {
  CImageButton button(&m_window);
  ASSERT_TRUE(button.SetKind(CImageButton::Kind::Header, kImgInfoButton));
  button.move(20, 20);
  ShowAndActivate();
  MoveOver(button, QPoint(18, 18));
  ASSERT_TRUE(button.IsHover());
  QMenu menu(&m_window);
  menu.addAction(QStringLiteral("About"));
  // popup() returns at once, whereas exec() would block the test. The menu opens at the button's
  // lower edge, y 156, below the pointer at y 138, so here too hover drops without the pointer
  // being covered.
  menu.popup(button.mapToGlobal(QPoint(0, 36)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, 5000));
  EXPECT_FALSE(button.IsHover());
  menu.close();
}

// The inner block destroys the button while it is still hovered, with no Leave event before. The
// test then opens a window; a button still registered as a watcher would be called after its end.
TEST_F(ImageButtonWidget, AButtonDestroyedWhileHoveredStopsWatching) {
  ShowAndActivate();
  {
    CImageButton button(&m_window);
    ASSERT_TRUE(button.SetImage(kImgPushButton, 123, 52));
    // The window is already visible, and Qt does not show children that are added afterwards.
    button.show();
    MoveOver(button, QPoint(10, 10));
    ASSERT_TRUE(button.IsHover());
  }
  // Windows opening afterwards must not reach the destroyed button.
  QMenu menu(&m_window);
  menu.addAction(QStringLiteral("Item"));
  // Inside the area the button occupied, x 100 to 222 and y 100 to 151, so the menu would have
  // covered it.
  menu.popup(QPoint(150, 150));
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&menu, 5000));
  menu.close();
}

TEST_F(ImageButtonWidget, HoverDropsWhenHidden) {
  CImageButton button(&m_window);
  ASSERT_TRUE(button.SetImage(kImgPushButton, 123, 52));
  ShowAndActivate();
  MoveOver(button, QPoint(10, 10));
  ASSERT_TRUE(button.IsHover());
  // The test sends no Leave event, so hiding has to clear the hover state; otherwise the button
  // could come back with the hover frame.
  button.hide();
  EXPECT_FALSE(button.IsHover());
}

TEST_F(ImageButtonWidget, ClickReachesTheOwner) {
  CImageButton button(&m_window);
  ASSERT_TRUE(button.SetImage(kImgPushButton, 123, 52));
  ShowAndActivate();
  int clicks = 0;
  QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(60, 26));
  EXPECT_EQ(clicks, 1);
  button.setEnabled(false);
  // A disabled button must not emit clicked, so the count stays at 1 after the same click.
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(60, 26));
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace cobaltix::skin
