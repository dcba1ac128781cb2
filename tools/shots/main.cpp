// cobaltix-shots [--ratio N] OUTDIR [NAME-FILTER]: renders every window of the skin in every
// language to PNG files named WINDOW-LANGUAGE.png, on Qt's offscreen platform (no display
// needed); with --ratio 2 as a screen of device pixel ratio 2 shows them (pictures twice as large).
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/StringTable.h"
#include "tools/shots/Shot.h"

namespace cobaltix::shots {

QImage Grab(QWidget& widget) {
  widget.show();
  QApplication::processEvents();
  return widget.grab().toImage();
}

}  // namespace cobaltix::shots

namespace {

constexpr int kMaxRatio = 4;

void PrintUsage(std::FILE* to, const char* program) {
  std::fprintf(to,
               "usage: %s [--ratio N] OUTDIR [NAME-FILTER]\n"
               "Renders every window of the skin in every language to OUTDIR/WINDOW-LANGUAGE.png\n"
               "(only the windows whose name contains NAME-FILTER, when given).\n"
               "--ratio N renders as a screen of N device pixels to one (1 to 4; 2 for high density).\n",
               program);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cobaltix;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage(stdout, argv[0]);
    return 0;
  }
  // The device pixel ratio comes first, so that the folder and filter keep their places.
  int ratio = 1;
  int first = 1;
  if (argc >= 3 && std::strcmp(argv[1], "--ratio") == 0) {
    char* end = nullptr;
    const long value = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || value < 1 || value > kMaxRatio) {
      std::fprintf(stderr, "%s: --ratio takes a whole number from 1 to %d\n", argv[0], kMaxRatio);
      return 1;
    }
    ratio = static_cast<int>(value);
    first = 3;
  }
  const int rest = argc - first;
  if (rest < 1 || rest > 2) {
    PrintUsage(stderr, argv[0]);
    return 1;
  }
  // An option it does not know is not a folder to write into ("./-x" is, if meant).
  if (argv[first][0] == '-') {
    std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[first]);
    PrintUsage(stderr, argv[0]);
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt scales every window by this factor: the widgets paint at that device pixel ratio.
  if (ratio != 1) qputenv("QT_SCALE_FACTOR", QByteArray::number(ratio));
  QApplication app(argc, argv);
  const QString outDir = QString::fromLocal8Bit(argv[first]);
  const QString filter = rest == 2 ? QString::fromLocal8Bit(argv[first + 1]) : QString();
  if (!QDir().mkpath(outDir)) {
    std::fprintf(stderr, "cannot create %s\n", argv[first]);
    return 1;
  }

  // Add the windows of another area here.
  std::vector<shots::Shot> table;
  shots::AddDialogShots(table);
  shots::AddWizardShots(table);

  static const char* const kLanguageCodes[kLanguageCount] = {"en", "fr", "de", "it", "es", "pt", "zh", "ja"};
  CSkinContext context;
  context.SetBeepFunction([](unsigned) {});
  int written = 0;
  int failed = 0;
  for (const shots::Shot& shot : table) {
    if (!filter.isEmpty() && !shot.name.contains(filter)) continue;
    for (int language = 0; language < kLanguageCount; ++language) {
      context.SetLanguage(language);
      const QImage image = shot.render(context);
      const QString path = QDir(outDir).filePath(QStringLiteral("%1-%2.png").arg(shot.name, kLanguageCodes[language]));
      if (!image.isNull() && image.save(path, "PNG")) {
        ++written;
      } else {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        ++failed;
      }
    }
  }
  std::printf("%d pictures written to %s\n", written, qPrintable(outDir));
  return failed == 0 ? 0 : 1;
}
