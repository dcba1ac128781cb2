// The skin on a screen of device pixel ratio 2: cobaltix-shots renders the home page and a
// message at ratios 1 and 2. The 2x picture must lay out exactly as the 1x one (scaled down it
// matches it), and its art must be drawn from the fine pictures, not 1x pixels scaled up. Both
// pictures stay in the build folder (tests/ui/hidpi) to be looked at.
#include <gtest/gtest.h>
#include <QImage>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace cobaltix::test {
namespace {

const std::string kShots = COBALTIX_SHOTS_PATH;
const std::string kOut = COBALTIX_HIDPI_OUT;

int Channels(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// How much the two pictures of one size differ on average, per channel (0-255).
double MeanDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) sum += Channels(a.pixel(x, y), b.pixel(x, y));
  }
  return sum / (static_cast<double>(a.width()) * a.height());
}

// The share of 2 x 2 blocks of `fine` (in device pixels, `area` in the 1x picture's pixels)
// whose pixels differ from each other: a 1x picture scaled up has none.
double DetailedBlocks(const QImage& fine, const QRect& area) {
  int detailed = 0, blocks = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb corner = fine.pixel(2 * x, 2 * y);
      const int spread =
          std::max({Channels(corner, fine.pixel(2 * x + 1, 2 * y)), Channels(corner, fine.pixel(2 * x, 2 * y + 1)),
                    Channels(corner, fine.pixel(2 * x + 1, 2 * y + 1))});
      if (spread > 24) ++detailed;
      ++blocks;
    }
  }
  return blocks ? static_cast<double>(detailed) / blocks : 0;
}

QImage Render(int ratio, const std::string& name) {
  const std::string folder = kOut + "/" + std::to_string(ratio) + "x";
  ChildOptions options;
  options.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  options.timeout = std::chrono::seconds(120);
  ChildProcess shots({kShots, "--ratio", std::to_string(ratio), folder, name}, options);
  const ProgramResult result = shots.Wait();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  QImage image(QString::fromStdString(folder + "/" + name + "-en.png"));
  return image.convertToFormat(QImage::Format_RGB32);
}

TEST(HiDpiShots, RatioTwoKeepsTheLayoutAndDrawsTheFineArt) {
  struct Case {
    const char* name;
    std::vector<QRect> art;  // picture-only parts (no text), in 1x pixels
  };
  const Case cases[] = {
      // logo, information and close buttons, home and settings buttons
      {"wizard-1-home", {QRect(5, 8, 178, 61), QRect(638, 20, 92, 36), QRect(0, 499, 206, 55)}},
      // the information icon and the close button of the final message
      {"msg-updated", {QRect(20, 110, 83, 75), QRect(525, 20, 36, 36)}},
  };
  for (const Case& c : cases) {
    const QImage single = Render(1, c.name);
    const QImage fine = Render(2, c.name);
    ASSERT_FALSE(single.isNull()) << c.name;
    ASSERT_EQ(fine.size(), single.size() * 2) << c.name;
    // Same layout: scaled down, the 2x picture is the 1x one but for the finer edges of text.
    const QImage down = fine.scaled(single.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(MeanDifference(down, single), 4.0) << c.name;
    // Each piece of art by itself: shifted or scaled art would differ by far more.
    for (const QRect& area : c.art) {
      EXPECT_LT(MeanDifference(down.copy(area), single.copy(area)), 8.0) << c.name << " art at " << area.x();
      const QImage blown = single.scaled(single.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
      EXPECT_EQ(DetailedBlocks(blown, area), 0.0);
      EXPECT_GT(DetailedBlocks(fine, area), 0.02) << c.name << " art at " << area.x() << " looks scaled up";
    }
  }
}

}  // namespace
}  // namespace cobaltix::test
