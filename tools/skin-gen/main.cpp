// cobaltix-skin-gen OUTDIR: draws every image of the skin with QPainter and writes them as
// 8-bit RGBA PNGs named by resource id (OUTDIR/9009.png ...; the application icon as 128.png).
// The art is described here, in code, so that it can be changed and made again; see the README
// section "Skin art". `cobaltix-skin-gen --sheet FILE.png` draws a contact sheet of them all.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

#include "tools/skin-gen/SkinArt.h"
#include "ui/skin/SkinIds.h"

int main(int argc, char** argv) {
  // Fonts and painting need a GUI application, never a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc == 3 && QString::fromLatin1(argv[1]) == QLatin1String("--sheet")) {
    return cobaltix::skingen::ContactSheet().save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: cobaltix-skin-gen OUTDIR | --sheet FILE.png\n");
    return 2;
  }
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(outDir)) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  int failures = 0;
  auto write = [&](int id, const QImage& image, int width, int height) {
    const QString path = QDir(outDir).filePath(QStringLiteral("%1.png").arg(id));
    if (image.width() != width || image.height() != height) {
      std::fprintf(stderr, "image %d is %dx%d, designed %dx%d\n", id, image.width(), image.height(), width, height);
      ++failures;
      return;
    }
    // ARGB32 is written as colour type 6 (RGBA, 8 bits a channel).
    if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      ++failures;
    }
  };
  for (const cobaltix::skin::ImageSpec& spec : cobaltix::skin::kImages) {
    write(spec.id, cobaltix::skingen::DrawImage(spec.id), spec.width, spec.height);
  }
  write(cobaltix::skin::kAppIconId, cobaltix::skingen::DrawAppIcon(), cobaltix::skingen::kAppIconPixels,
        cobaltix::skingen::kAppIconPixels);
  if (failures == 0) std::printf("wrote %zu images and the icon to %s\n", cobaltix::skin::kImageCount, argv[1]);
  return failures == 0 ? 0 : 1;
}
