// The compiled-in skin images: every id of the table loads at its designed size, strips hold
// five frames, the missing id 9015 and unknown ids fail cleanly, and drawing is exact.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QResource>
#include <cstring>

#include "ui/skin/CResourcePng.h"
#include "ui/skin/RcData.h"
#include "ui/skin/SkinIds.h"

namespace cobaltix::skin {
namespace {

QImage Canvas(int width, int height, QRgb fill) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(fill);
  return image;
}

TEST(SkinImages, EveryImageLoadsAtItsDesignedSize) {
  for (const ImageSpec& image : kImages) {
    SCOPED_TRACE(image.id);
    CResourcePng png;
    ASSERT_TRUE(png.Load(image.id));
    EXPECT_TRUE(png.IsLoaded());
    EXPECT_EQ(png.Width(), image.width);
    EXPECT_EQ(png.Height(), image.height);
    if (image.frameWidth > 0) {
      EXPECT_EQ(png.FrameCount(image.frameWidth), kStripFrames);
    }
  }
}

TEST(SkinImages, EveryImageIsAnEightBitRgbaPng) {
  for (const ImageSpec& image : kImages) {
    SCOPED_TRACE(image.id);
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(FindRcData(image.id, &data, &size));
    ASSERT_GT(size, 33u);
    EXPECT_EQ(std::memcmp(data, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(std::memcmp(data + 12, "IHDR", 4), 0);
    EXPECT_EQ(data[24], 8) << "bit depth";
    EXPECT_EQ(data[25], 6) << "colour type RGBA";
  }
}

TEST(SkinImages, TableHoldsEveryDesignedIdOnce) {
  int banners = 0;
  for (std::size_t i = 0; i < kImageCount; ++i) {
    EXPECT_NE(kImages[i].id, 9015);
    for (std::size_t j = i + 1; j < kImageCount; ++j) EXPECT_NE(kImages[i].id, kImages[j].id);
    if (kImages[i].id >= kImgBannerFirst && kImages[i].id < kImgBannerFirst + kBannerCount) ++banners;
  }
  EXPECT_EQ(banners, 8);
  EXPECT_EQ(kImageCount, 30u);
}

TEST(SkinImages, ApplicationIconIsCompiledIn) {
  EnsureSkinResources();
  QImage icon(QString::fromLatin1(kAppIconPath));
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.width(), icon.height());
  EXPECT_GE(icon.width(), 128);
}

TEST(SkinImages, MissingIdsFailCleanly) {
  for (int id : {9015, 0, -1, 1, 9108, 9099, 65535}) {
    SCOPED_TRACE(id);
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(0x1);
    std::size_t size = 77;
    EXPECT_FALSE(FindRcData(id, &data, &size));
    EXPECT_EQ(data, reinterpret_cast<const std::uint8_t*>(0x1)) << "out value untouched";
    EXPECT_EQ(size, 77u);
    std::unique_ptr<Private::MemoryStream> stream;
    EXPECT_EQ(LoadResourceStream(id, &stream), kE_Fail);
    EXPECT_EQ(stream, nullptr);
    CResourcePng png;
    EXPECT_FALSE(png.Load(id));
    EXPECT_FALSE(png.IsLoaded());
    EXPECT_EQ(png.Width(), 0);
    EXPECT_EQ(png.Height(), 0);
  }
}

// 9990-9992 come from the test program's own resources.
TEST(SkinImages, UndecodableDataLeavesAnEmptyHolder) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  ASSERT_TRUE(FindRcData(9990, &data, &size)) << "the resource exists";
  CResourcePng png;
  EXPECT_FALSE(png.Load(9990));
  EXPECT_FALSE(png.IsLoaded());
  EXPECT_EQ(png.Width(), 0);
  EXPECT_EQ(png.Height(), 0);
  QImage canvas = Canvas(8, 8, 0xFF102030);
  const QImage before = canvas;
  {
    QPainter p(&canvas);
    png.Draw(p, 0, 0);
  }
  EXPECT_EQ(canvas, before);
}

TEST(SkinImages, DocumentsAndNamelessResourcesAreFoundByIdToo) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  // Stored compressed by the resource compiler: handed out inflated, and the same bytes each time.
  ASSERT_NE(QResource(QStringLiteral(":/rcdata/9991.rtf")).compressionAlgorithm(), QResource::NoCompression);
  ASSERT_TRUE(FindRcData(9991, &data, &size));
  ASSERT_EQ(size, 4015u);
  EXPECT_EQ(std::memcmp(data, "{\\rtf1\\ansi aaaa", 14), 0);
  EXPECT_EQ(std::memcmp(data + size - 3, "}\r\n", 3), 0);
  const std::uint8_t* again = nullptr;
  std::size_t againSize = 0;
  ASSERT_TRUE(FindRcData(9991, &again, &againSize));
  EXPECT_EQ(again, data);
  // A resource of 0 bytes is found, and empty.
  ASSERT_TRUE(FindRcData(9992, &data, &size));
  EXPECT_EQ(size, 0u);
}

TEST(SkinImages, DrawingAnEmptyHolderPaintsNothing) {
  CResourcePng png;
  png.Load(9015);
  QImage canvas = Canvas(40, 40, 0xFF123456);
  const QImage before = canvas;
  {
    QPainter p(&canvas);
    png.Draw(p, 0, 0);
    png.DrawFrame(p, 0, 0, 2, 16, 16);
  }
  EXPECT_EQ(canvas, before);
}

TEST(SkinImages, FreeingTwiceIsHarmlessAndAHolderReloads) {
  CResourcePng png;
  ASSERT_TRUE(png.Load(kImgIconCaution));
  png.Free();
  png.Free();
  EXPECT_FALSE(png.IsLoaded());
  EXPECT_EQ(png.Width(), 0);
  ASSERT_TRUE(png.Load(kImgIconError));
  ASSERT_TRUE(png.Load(kImgPushButton));  // reloading frees the previous image first
  EXPECT_EQ(png.Width(), 615);
  EXPECT_FALSE(png.Load(9015));  // a failed reload leaves the holder empty, not stale
  EXPECT_EQ(png.Width(), 0);
}

TEST(SkinImages, PagePictureIsFullyTransparent) {
  CResourcePng png;
  ASSERT_TRUE(png.Load(kImgPagePicture));
  QImage canvas = Canvas(96, 96, 0xFF191919);
  const QImage before = canvas;
  {
    QPainter p(&canvas);
    png.Draw(p, 0, 0);
  }
  EXPECT_EQ(canvas, before);
}

TEST(SkinImages, FrameDrawCopiesItsSourceRectangle) {
  // Frame 4 of the push button strip is the source rectangle (492, 0, 123, 52).
  CResourcePng png;
  ASSERT_TRUE(png.Load(kImgPushButton));
  QImage drawn = Canvas(123, 52, 0xFF191919);
  {
    QPainter p(&drawn);
    png.DrawFrame(p, 0, 0, 4, 123, 52);
  }
  QImage expected = Canvas(123, 52, 0xFF191919);
  {
    QPainter p(&expected);
    p.drawImage(QPoint(0, 0), *png.Bitmap(), QRect(492, 0, 123, 52));
  }
  EXPECT_EQ(drawn, expected);
  // Frames differ from each other: the strip really has five faces.
  QImage normal = Canvas(123, 52, 0xFF191919);
  {
    QPainter p(&normal);
    png.DrawFrame(p, 0, 0, 0, 123, 52);
  }
  EXPECT_NE(drawn, normal);
}

// Every image has its twice-as-fine picture for high-density screens, exactly twice the size.
TEST(SkinImages, EveryImageHasAFinePictureOfTwiceItsSize) {
  for (const ImageSpec& image : kImages) {
    SCOPED_TRACE(image.id);
    CResourcePng png;
    ASSERT_TRUE(png.Load(image.id));
    const QImage* fine = png.FineBitmap();
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(fine->size(), QSize(image.width, image.height) * CResourcePng::kFineRatio);
  }
}

// On a device of ratio 2 a frame is drawn from the fine picture, pixel for pixel, at the same
// place and size in the skin's pixels; at ratio 1 from the designed picture.
TEST(SkinImages, FrameDrawOnAHighDensityDeviceUsesTheFinePixels) {
  CResourcePng png;
  ASSERT_TRUE(png.Load(kImgPushButton));
  QImage drawn = Canvas(2 * 133, 2 * 62, 0xFF191919);
  drawn.setDevicePixelRatio(2);
  {
    QPainter p(&drawn);
    png.DrawFrame(p, 5, 5, 3, 123, 52);
  }
  QImage expected = Canvas(2 * 133, 2 * 62, 0xFF191919);
  {
    QPainter p(&expected);
    p.drawImage(QPoint(10, 10), *png.FineBitmap(), QRect(2 * 3 * 123, 0, 2 * 123, 2 * 52));
  }
  expected.setDevicePixelRatio(2);
  EXPECT_EQ(drawn, expected);
  // A device of ratio 1 is drawn as before, from the designed picture.
  QImage single = Canvas(123, 52, 0xFF191919);
  {
    QPainter p(&single);
    png.DrawFrame(p, 0, 0, 3, 123, 52);
  }
  QImage designed = Canvas(123, 52, 0xFF191919);
  {
    QPainter p(&designed);
    p.drawImage(QPoint(0, 0), *png.Bitmap(), QRect(3 * 123, 0, 123, 52));
  }
  EXPECT_EQ(single, designed);
}

TEST(SkinImages, DrawingPastTheImageStopsAtItsEdge) {
  CResourcePng png;
  ASSERT_TRUE(png.Load(kImgCheckBoxEmpty));
  QImage canvas = Canvas(20, 20, 0xFF00FF00);
  const QImage before = canvas;
  {
    QPainter p(&canvas);
    png.DrawFrame(p, 0, 0, 5, 16, 16);  // a sixth frame does not exist
  }
  EXPECT_EQ(canvas, before);
}

TEST(SkinImages, FocusFramesGlowCyan) {
  // The focus frame of every strip carries cyan that the normal frame does not.
  for (int id : {kImgSettingsButton, kImgFirmwareButton, kImgInfoButton, kImgCloseButton, kImgTabButton, kImgPushButton,
                 kImgCheckBoxEmpty}) {
    SCOPED_TRACE(id);
    CResourcePng png;
    ASSERT_TRUE(png.Load(id));
    const int frameWidth = png.Width() / kStripFrames;
    auto cyanPixels = [&](int frame) {
      int count = 0;
      const QImage& image = *png.Bitmap();
      for (int y = 0; y < image.height(); ++y) {
        for (int x = frame * frameWidth; x < (frame + 1) * frameWidth; ++x) {
          const QColor c = QColor::fromRgba(image.pixel(x, y));
          if (c.alpha() > 128 && c.green() > 150 && c.blue() > 150 && c.red() < 90) ++count;
        }
      }
      return count;
    };
    EXPECT_GT(cyanPixels(kFrameFocus), 0);
    EXPECT_EQ(cyanPixels(kFrameNormal), 0);
  }
}

}  // namespace
}  // namespace cobaltix::skin
