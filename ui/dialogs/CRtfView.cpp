/*
 * Rebuilds a read-only text view from parsed RTF paragraphs and runs. SetDocument keeps a copy of
 * the document, clears the editor, then adds one text block for each paragraph and one formatted
 * piece for each run. Sizes given in twips and half-points become pixels at a fixed scale, and the
 * helpers supply font families and alignment.
 */
#include "ui/dialogs/CRtfView.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "ui/skin/CLocalFonts.h"

namespace cobaltix {
namespace {

// The rich-edit control lays out at 96 dots per inch whatever the screen says.
constexpr double kPixelsPerPoint = 96.0 / 72.0;
// An inch has 1440 twips, so a paragraph gap of 240 twips becomes 16 pixels.
constexpr double kPixelsPerTwip = 96.0 / 1440.0;

// The document's own font name comes first, followed by the faces for the language its charset
// implies: 128 Japanese, 134 Chinese, all else English. A font index that is not found gets the
// English faces alone.
QStringList FamiliesOf(const RtfDocument& doc, int fontIndex) {
  const RtfFont* font = doc.FindFont(fontIndex);
  const int charset = font ? font->charset : -1;
  const int language = charset == 128 ? kLanguageJapanese : charset == 134 ? kLanguageChinese : kLanguageEnglish;
  QStringList families = CLocalFonts::FaceFamilies(language);
  if (font && !font->name.empty()) families.prepend(QString::fromStdString(font->name));
  families.removeDuplicates();
  return families;
}

Qt::Alignment AlignmentOf(RtfParagraph::Align align) {
  switch (align) {
    case RtfParagraph::kCenter:
      return Qt::AlignHCenter;
    case RtfParagraph::kRight:
      return Qt::AlignRight;
    case RtfParagraph::kJustify:
      return Qt::AlignJustify;
    default:
      return Qt::AlignLeft;
  }
}

}  // namespace

CRtfView::CRtfView(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  setUndoRedoEnabled(false);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::Text, Qt::black);
  setPalette(pal);
  document()->setDocumentMargin(2);
}

void CRtfView::SetDocument(const RtfDocument& doc) {
  m_document = doc;
  clear();
  QTextCursor cursor(document());
  bool first = true;
  for (const RtfParagraph& paragraph : doc.paragraphs) {
    QTextBlockFormat block;
    block.setAlignment(AlignmentOf(paragraph.align));
    block.setBottomMargin(std::round(paragraph.spaceAfterTwips * kPixelsPerTwip));
    if (first) {
      // A cleared document still holds one empty block. The first paragraph takes it over, since
      // inserting another would leave a blank line on top.
      cursor.setBlockFormat(block);
      first = false;
    } else {
      cursor.insertBlock(block);
    }
    for (const RtfRun& run : paragraph.runs) {
      QTextCharFormat format;
      QFont font;
      font.setFamilies(FamiliesOf(doc, run.font));
      // 24 half-points are 12 points, or 16 pixels. The lower bound matters because Qt accepts
      // only pixel sizes above zero.
      font.setPixelSize(std::clamp(static_cast<int>(std::lround(run.halfPoints / 2.0 * kPixelsPerPoint)), 1, 400));
      font.setBold(run.bold);
      font.setItalic(run.italic);
      font.setUnderline(run.underline);
      format.setFont(font);
      format.setForeground(Qt::black);
      cursor.insertText(QString::fromStdString(run.text), format);
    }
  }
  moveCursor(QTextCursor::Start);
}

}  // namespace cobaltix
