// The progress bar: the bar rectangle for a table of widths and positions, and the painted
// frame, track and bar.
#include <gtest/gtest.h>

#include <QImage>

#include "ui/skin/CProgressCtrlEx.h"
#include "ui/skin/SkinColors.h"

namespace cobaltix::skin {
namespace {

// One row: the client size, the range and position of the control, and the bar rectangle expected
// from them as x, y, width and height.
struct BarCase {
  const char* name;
  int width;
  int height;
  int lower;
  int upper;
  int position;
  QRect bar;
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class ProgressBarRect : public ::testing::TestWithParam<BarCase> {};

// The sides are compared one by one, so a failure tells which of them is off.
TEST_P(ProgressBarRect, Computes) {
  const BarCase& c = GetParam();
  const QRect bar = CProgressCtrlEx::BarRect(QRect(0, 0, c.width, c.height), c.lower, c.upper, c.position);
  EXPECT_EQ(bar.left(), c.bar.left());
  EXPECT_EQ(bar.top(), c.bar.top());
  EXPECT_EQ(bar.width(), c.bar.width());
  EXPECT_EQ(bar.height(), c.bar.height());
}

// The bar is inset by 4 on each side and its width is (width - 8) * (position - lower) / (upper -
// lower), truncated. OffsetRange gives 192 * 5 / 10 = 96. A position outside the range is held to
// its nearer end. At the lower end the bar has width 0 but keeps its height of 12; with no inner
// width, or with lower equal to upper, where the division would be by zero, both width and height
// are 0.
INSTANTIATE_TEST_SUITE_P(Table, ProgressBarRect,
                         ::testing::Values(
                             // 200 wide: inner width 192; at 50 % the bar runs from x 4 to 4 + 192 * 50 / 100 = 100.
                             BarCase{"Half", 200, 20, 0, 100, 50, QRect(4, 4, 96, 12)},
                             BarCase{"Empty", 200, 20, 0, 100, 0, QRect(4, 4, 0, 12)},
                             BarCase{"Full", 200, 20, 0, 100, 100,
                                     QRect(4, 4, 192, 12)},  // right edge 4 from the client's
                             BarCase{"OnePercent", 200, 20, 0, 100, 1, QRect(4, 4, 1, 12)},     // 1.92 truncates to 1
                             BarCase{"NinetyNine", 200, 20, 0, 100, 99, QRect(4, 4, 190, 12)},  // 190.08
                             // The pages' bar: 560 wide, inner 552.
                             BarCase{"Page10", 560, 24, 0, 100, 10, QRect(4, 4, 55, 16)},   // 55.2
                             BarCase{"Page37", 560, 24, 0, 100, 37, QRect(4, 4, 204, 16)},  // 204.24
                             BarCase{"Page90", 560, 24, 0, 100, 90, QRect(4, 4, 496, 16)},  // 496.8
                             BarCase{"OffsetRange", 200, 20, 10, 20, 15, QRect(4, 4, 96, 12)},
                             BarCase{"NegativeRange", 200, 20, -50, 50, 0, QRect(4, 4, 96, 12)},
                             BarCase{"OddWidth", 111, 10, 0, 3, 2, QRect(4, 4, 68, 2)},  // 103 * 2 / 3 = 68.67
                             BarCase{"SmallControl", 10, 10, 0, 100, 50, QRect(4, 4, 1, 2)},
                             BarCase{"NoInnerWidth", 8, 10, 0, 100, 100, QRect(4, 4, 0, 0)},
                             BarCase{"TooSmall", 5, 5, 0, 100, 100, QRect(4, 4, 0, 0)},
                             BarCase{"EmptyRange", 200, 20, 50, 50, 50, QRect(4, 4, 0, 0)},
                             BarCase{"BeforeFirstPosition", 200, 20, 0, 100, -1, QRect(4, 4, 0, 12)},
                             BarCase{"BeyondUpper", 200, 20, 0, 100, 150, QRect(4, 4, 192, 12)}),
                         [](const ::testing::TestParamInfo<BarCase>& info) { return std::string(info.param.name); });

// The frame takes one pixel on each side: 200 - 2 = 198 and 20 - 2 = 18. The bar starts at 4,
// which leaves a gap of 3 track pixels between frame and bar.
TEST(ProgressBarRect, TrackIsInsetByTheFrame) {
  EXPECT_EQ(CProgressCtrlEx::TrackRect(QRect(0, 0, 200, 20)), QRect(1, 1, 198, 18));
}

TEST(ProgressCtrlEx, PaintsFrameTrackAndBar) {
  CProgressCtrlEx bar;
  bar.resize(200, 20);
  bar.setRange(0, 100);
  bar.setValue(50);
  // grab() renders the widget without showing it. In RGB32 each pixel reads back opaque, so it can
  // be compared directly with QColor::rgb().
  const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb white = QColor(kClrFrame).rgb(), dark = QColor(kClrBody).rgb(), cyan = QColor(kClrCyan).rgb();
  EXPECT_EQ(cyan, qRgb(7, 202, 205));
  // The frame is the outermost pixel line: columns 0 and 199, rows 0 and 19.
  for (int x : {0, 199}) EXPECT_EQ(image.pixel(x, 10), white) << x;
  for (int y : {0, 19}) EXPECT_EQ(image.pixel(100, y), white) << y;
  for (int x : {1, 2, 3}) EXPECT_EQ(image.pixel(x, 10), dark) << "gap " << x;
  EXPECT_EQ(image.pixel(50, 3), dark);
  // The first and last pixels of the bar QRect(4, 4, 96, 12): 4 + 96 - 1 = 99 across and 4 + 12 -
  // 1 = 15 down.
  EXPECT_EQ(image.pixel(4, 4), cyan);
  EXPECT_EQ(image.pixel(99, 15), cyan);
  EXPECT_EQ(image.pixel(100, 10), dark) << "the bar ends at x 100";
  EXPECT_EQ(image.pixel(195, 10), dark);

  bar.setValue(0);
  const QImage empty = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < 20; ++y) {
    // ASSERT ends the test at the first cyan pixel, where EXPECT could report up to 4000 of them.
    for (int x = 0; x < 200; ++x) ASSERT_NE(empty.pixel(x, y), cyan) << x << "," << y;
  }
  bar.setValue(100);
  const QImage full = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The full bar ends at 4 + 192 - 1 = 195, and the gap before the frame begins at 196.
  EXPECT_EQ(full.pixel(195, 10), cyan);
  EXPECT_EQ(full.pixel(196, 10), dark);
}

TEST(ProgressCtrlEx, FreshControlShowsNoBar) {
  CProgressCtrlEx bar;
  bar.resize(100, 16);
  bar.setRange(0, 100);  // no position set yet
  const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Column 4 is where a bar would begin, so even a bar one pixel wide would show here.
  EXPECT_EQ(image.pixel(4, 8), QColor(kClrBody).rgb());
}

}  // namespace
}  // namespace cobaltix::skin
