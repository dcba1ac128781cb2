// cobaltix-skin-gen OUTDIR: draws every image of the skin with QPainter and writes them as
// 8-bit RGBA PNGs named by resource id (OUTDIR/9009.png ..., and twice as fine for screens of
// device pixel ratio 2 as OUTDIR/9009@2x.png ...; the application icon as 128.png).
// The art is described here, in code, so that it can be changed and made again; see doc/skin.md,
// "Skin art".
//   cobaltix-skin-gen --sheet FILE.png   a contact sheet of every image, to look at
//   cobaltix-skin-gen --check DIR        whether DIR holds what this code draws (images with
//                                        lettering are compared by size: fonts differ by machine)
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "tools/skin-gen/SkinArt.h"
#include "ui/skin/SkinIds.h"

namespace {

using namespace cobaltix;

// Calls `each(file, image, width, height)` for every image of the table at each ratio (files
// "9009.png" and "9009@2x.png", sizes in device pixels) and for the application icon.
void ForEachImage(const std::function<void(const QString&, const QImage&, int, int, int)>& each) {
  for (const skin::ImageSpec& image : skin::kImages) {
    for (int ratio : skingen::kSkinRatios) {
      const QString file =
          ratio == 1 ? QStringLiteral("%1.png").arg(image.id) : QStringLiteral("%1@%2x.png").arg(image.id).arg(ratio);
      each(file, skingen::DrawImage(image.id, ratio), image.id, image.width * ratio, image.height * ratio);
    }
  }
  each(QStringLiteral("%1.png").arg(skin::kAppIconId), skingen::DrawAppIcon(), skin::kAppIconId,
       skingen::kAppIconPixels, skingen::kAppIconPixels);
}

bool HasLettering(int id) {
  return id == skin::kImgLogo || id == skin::kImgFirmwareButton ||
         (id >= skin::kImgBannerFirst && id < skin::kImgBannerFirst + skin::kBannerCount);
}

// Equal up to rounding: the raster engine's blending differs by a unit or two between CPUs.
bool SameArt(const QImage& a, const QImage& b) {
  // Premultiplied, so that nearly transparent pixels do not magnify a rounding step.
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (x.size() != y.size()) return false;
  for (int row = 0; row < x.height(); ++row) {
    const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      if (std::abs(qAlpha(p[col]) - qAlpha(q[col])) > 3 || std::abs(qRed(p[col]) - qRed(q[col])) > 3 ||
          std::abs(qGreen(p[col]) - qGreen(q[col])) > 3 || std::abs(qBlue(p[col]) - qBlue(q[col])) > 3)
        return false;
    }
  }
  return true;
}

int Write(const QString& outDir) {
  if (!QDir().mkpath(outDir)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(outDir));
    return 1;
  }
  int failures = 0;
  ForEachImage([&](const QString& file, const QImage& image, int, int width, int height) {
    const QString path = QDir(outDir).filePath(file);
    if (image.width() != width || image.height() != height) {
      std::fprintf(stderr, "image %s is %dx%d, designed %dx%d\n", qPrintable(file), image.width(), image.height(),
                   width, height);
      ++failures;
      return;
    }
    // ARGB32 is written as colour type 6 (RGBA, 8 bits a channel).
    if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      ++failures;
    }
  });
  if (failures == 0) {
    std::printf("wrote %zu images at %zu ratios and the icon to %s\n", skin::kImageCount,
                std::size(skingen::kSkinRatios), qPrintable(outDir));
  }
  return failures == 0 ? 0 : 1;
}

int Check(const QString& dir) {
  int failures = 0;
  ForEachImage([&](const QString& file, const QImage& drawn, int id, int width, int height) {
    const QString path = QDir(dir).filePath(file);
    const QImage stored(path);
    if (stored.isNull() || stored.width() != width || stored.height() != height) {
      std::fprintf(stderr, "%s: missing, or not %dx%d\n", qPrintable(path), width, height);
      ++failures;
    } else if (!HasLettering(id) && !SameArt(stored, drawn)) {
      std::fprintf(stderr, "%s differs from what tools/skin-gen draws: run the skin-art target\n", qPrintable(path));
      ++failures;
    }
  });
  if (failures == 0) std::printf("%s holds the skin as drawn\n", qPrintable(dir));
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Fonts and painting need a GUI application, never a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (argc == 3 && first == QLatin1String("--sheet")) {
    return skingen::ContactSheet().save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
  }
  if (argc == 3 && first == QLatin1String("--check")) return Check(QString::fromLocal8Bit(argv[2]));
  if (argc == 2 && !first.startsWith(QLatin1Char('-'))) return Write(first);
  std::fprintf(stderr, "usage: cobaltix-skin-gen OUTDIR | --sheet FILE.png | --check DIR\n");
  return 2;
}
