/*
 * Paints the skin's pictures with QPainter instead of loading them from files. DrawImage chooses
 * the drawing function by image id, and the pictures start from Blank, which lets the same
 * coordinates serve at any device pixel ratio. Buttons and check boxes go through Strip, which
 * calls a frame function once per state and sets the results side by side; those functions share
 * Glow for the focus halo, and the icon buttons take their colours from IconLookOf. DrawAppIcon
 * draws the program icon on its own, and ContactSheet lays the icon and enlarged pictures out on
 * one sheet. Nothing is kept between calls, but drawing text needs a QGuiApplication, as Qt's
 * fonts do.
 */
#include "tools/skin-gen/SkinArt.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "ui/skin/SkinColors.h"
#include "ui/skin/SkinIds.h"

namespace cobaltix::skingen {
namespace {

using namespace cobaltix::skin;

// Palette. The fills the controls paint under their faces (black header, 0x191919 body) are
// the exact colours of the backgrounds, so faces and bands meet without a seam.
const QColor kBlack(0, 0, 0);
// A QColor made from a QRgb ignores the alpha byte, so these colours are opaque whatever the top
// byte of the constant holds.
const QColor kBody{QRgb(kClrBody)};
const QColor kRule{QRgb(kClrRule)};
const QColor kCyan{QRgb(kClrCyan)};
const QColor kIconGrey(178, 178, 178);
const QColor kIconDim(72, 72, 72);

// A transparent image of width x height in the skin's pixels, drawn at `ratio` device pixels
// to one: painters on it take the skin's coordinates, and the result holds ratio times as many
// pixels each way.
QImage Blank(int width, int height, int ratio) {
  // A 103 x 55 cell at ratio 2 becomes 206 x 110 pixels, still addressed as 103 x 55 by a painter.
  // The fill is needed because a new QImage holds uninitialised memory.
  QImage image(width * ratio, height * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  return image;
}

// Render hints belong to one painter, so each new painter on a shape with curves or slants has to
// call this again. Painters that only fill whole-pixel rectangles do without it.
void Smooth(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// Three passes of a box blur approximate a Gaussian; used for the cyan glow.
void Blur(QImage& image, int radius) {
  // Works in place on the raw 32-bit pixels, so the image must be in a 32-bit format such as Blank
  // makes. Colours are premultiplied there, which lets the four channels be averaged separately
  // without dark fringes at transparent edges.
  if (radius <= 0) return;
  const int w = image.width(), h = image.height();
  std::vector<int> line;
  for (int pass = 0; pass < 3; ++pass) {
    // A box blur can be split by direction: first along every row, then along every column of that
    // result. This costs two short sums per pixel instead of a whole square.
    for (int dir = 0; dir < 2; ++dir) {
      const int outer = dir == 0 ? h : w;
      const int inner = dir == 0 ? w : h;
      line.assign(static_cast<size_t>(inner) * 4, 0);
      for (int o = 0; o < outer; ++o) {
        // Maps position i along the current line to a pixel: column i of row o in the first
        // direction, row i of column o in the second. The code below can then ignore the
        // direction.
        auto px = [&](int i) -> QRgb& {
          return dir == 0 ? reinterpret_cast<QRgb*>(image.scanLine(o))[i]
                          : reinterpret_cast<QRgb*>(image.scanLine(i))[o];
        };
        for (int i = 0; i < inner; ++i) {
          const QRgb c = px(i);
          line[i * 4 + 0] = qAlpha(c);
          line[i * 4 + 1] = qRed(c);
          line[i * 4 + 2] = qGreen(c);
          line[i * 4 + 3] = qBlue(c);
        }
        // The box covers the pixel and `radius` neighbours on each side: radius 3 gives a window
        // of 7.
        const int window = 2 * radius + 1;
        for (int ch = 0; ch < 4; ++ch) {
          int sum = 0;
          // Sum for pixel 0. Neighbours outside the image count as transparent but the divisor
          // stays the full window, so the blur fades out towards the borders.
          for (int i = -radius; i <= radius; ++i) {
            if (i >= 0 && i < inner) sum += line[i * 4 + ch];
          }
          // Results go to a separate buffer, since the running sum must later subtract the
          // unblurred values.
          std::vector<int> out(inner);
          for (int i = 0; i < inner; ++i) {
            out[i] = sum / window;
            // Slides the window by one instead of summing again. With radius 3, after pixel 0
            // (window -3 to 3) value 4 enters and -3 leaves, giving -2 to 4 for pixel 1. The time
            // taken therefore hardly depends on the radius.
            const int add = i + radius + 1, sub = i - radius;
            if (add < inner) sum += line[add * 4 + ch];
            if (sub >= 0) sum -= line[sub * 4 + ch];
          }
          for (int i = 0; i < inner; ++i) line[i * 4 + ch] = out[i];
        }
        for (int i = 0; i < inner; ++i) {
          // All four channels were averaged with the same window and rounded down, so no colour
          // can exceed its alpha, which the premultiplied format requires.
          px(i) = qRgba(line[i * 4 + 1], line[i * 4 + 2], line[i * 4 + 3], line[i * 4 + 0]);
        }
      }
    }
  }
}

// A soft cyan halo around `shape`, painted under whatever is drawn next.
void Glow(QPainter& p, const QSize& size, const QPainterPath& shape, qreal width, int radius, qreal strength) {
  // The halo is as fine as the image it is painted on, and spreads as far in the skin's pixels.
  const int ratio = static_cast<int>(std::lround(p.device()->devicePixelRatio()));
  // The halo is later drawn at 0,0, so `size` must be that of the whole picture or frame being
  // painted, in the skin's pixels, and `shape` must use the same coordinates.
  QImage halo = Blank(size.width(), size.height(), ratio);
  {
    // The inner block ends this painter before Blur works on the pixels directly.
    QPainter g(&halo);
    Smooth(g);
    g.setPen(QPen(kCyan, width));
    g.setBrush(Qt::NoBrush);
    g.drawPath(shape);
  }
  // Three passes spread the stroke by at most three times the radius. Radius 3 at ratio 2 blurs by
  // 6 device pixels, which is again 3 of the skin's pixels.
  Blur(halo, radius * ratio);
  p.save();
  p.setOpacity(strength);
  // Where the halo is half opaque and strength is 0.9, one layer covers 0.45 and two cover 1 -
  // 0.55 x 0.55, about 0.70.
  p.drawImage(0, 0, halo);
  p.drawImage(0, 0, halo);  // twice: a brighter core without a wider spread
  p.restore();
}

// Sizes are in pixels, not points, so the letters do not change with the screen's resolution
// setting. The fraction is cut off: 19.5 gives a 19 pixel font. Without hinting the outlines keep
// their shape at any scale.
QFont LatinFont(qreal pixelSize, bool bold = true, bool condensed = false) {
  QFont font(condensed ? QStringLiteral("DejaVu Sans Condensed") : QStringLiteral("DejaVu Sans"));
  font.setPixelSize(static_cast<int>(pixelSize));
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

// The family is the caller's choice because Chinese and Japanese fonts draw the same characters
// with different shapes.
QFont CjkFont(const QString& family, qreal pixelSize) {
  QFont font(family);
  font.setPixelSize(static_cast<int>(pixelSize));
  font.setBold(true);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

// Text as a path, centred on `centre`, so it is drawn with the same antialiasing as the shapes.
QPainterPath TextPath(const QString& text, const QFont& font, QPointF centre) {
  // The text is first laid with its baseline at the origin, then moved by the box of its outlines.
  // Centring therefore goes by the visible ink, not by the font's ascent and descent.
  QPainterPath path;
  path.addText(0, 0, font, text);
  const QRectF box = path.boundingRect();
  path.translate(centre - box.center());
  return path;
}

// The grey rule of image 9012, row by row (also continued through the tab buttons).
QColor SeparatorRow(int row) {
  // The row is not checked and must be 0 to 3. Separator uses all four, TabButtonFrame the first
  // three.
  static const QColor rows[4] = {QColor(40, 40, 40), QColor(96, 96, 96), QColor(64, 64, 64), QColor(32, 32, 32)};
  return rows[row];
}

// ---- strips ---------------------------------------------------------------------------------

// Draws the five frames of a strip, each by `frame(painter, index, frameRect)` clipped to its frame.
QImage Strip(int ratio, int frameWidth, int frameHeight, const std::function<void(QPainter&, int, QRectF)>& frame) {
  // Positions stay in the skin's pixels at any ratio: frame 2 of a strip of 103-wide cells starts
  // at x 206, whether the image holds one or four device pixels for each.
  QImage image = Blank(frameWidth * kStripFrames, frameHeight, ratio);
  for (int i = 0; i < kStripFrames; ++i) {
    // Each frame gets an image of its own, so a halo or line running over the edge is cut there
    // and cannot reach the neighbouring frame.
    QImage one = Blank(frameWidth, frameHeight, ratio);
    {
      // This painter must finish before `one` is copied into the strip, hence the block.
      QPainter p(&one);
      Smooth(p);
      frame(p, i, QRectF(0, 0, frameWidth, frameHeight));
    }
    QPainter p(&image);
    p.drawImage(i * frameWidth, 0, one);
  }
  return image;
}

QPainterPath Rounded(const QRectF& rect, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// 9009: the rounded push button every captioned button of pages and dialogs wears. The caption
// is printed by the control in white (grey when disabled), so every face stays dark.
void PushButtonFrame(QPainter& p, int i, QRectF r) {
  // The margin leaves room for the focus halo. The half pixels put a one-pixel outline on pixel
  // centres, where antialiasing keeps it sharp.
  const QRectF body = r.adjusted(5.5, 6.5, -5.5, -6.5);
  const QPainterPath shape = Rounded(body, 8);
  // These are the colours of the normal frame; the switch has no case for it and replaces them for
  // the other four.
  QColor top(66, 66, 66), bottom(44, 44, 44), edge(96, 96, 96);
  switch (i) {
    case kFrameHover:
      top = QColor(88, 88, 88), bottom = QColor(60, 60, 60), edge = QColor(140, 140, 140);
      break;
    case kFramePressed:
      top = QColor(30, 30, 30), bottom = QColor(42, 42, 42), edge = QColor(4, 150, 152);
      break;
    case kFrameFocus:
      // The halo has to be painted before the body, which then covers its inner half and leaves
      // only the outer rim.
      Glow(p, r.size().toSize(), shape, 3, 3, 0.9);
      top = QColor(58, 70, 72), bottom = QColor(38, 46, 48), edge = kCyan;
      break;
    case kFrameDisabled:
      top = QColor(38, 38, 38), bottom = QColor(36, 36, 36), edge = QColor(56, 56, 56);
      break;
  }
  QLinearGradient fill(body.topLeft(), body.bottomLeft());
  fill.setColorAt(0, top);
  fill.setColorAt(1, bottom);
  p.setPen(QPen(edge, i == kFrameFocus ? 1.5 : 1));
  p.setBrush(fill);
  p.drawPath(shape);
  if (i != kFramePressed && i != kFrameDisabled) {
    // A faint top light gives the face some depth.
    p.setPen(QPen(QColor(255, 255, 255, i == kFrameHover ? 46 : 30), 1));
    // Starts and ends 8 pixels in, as much as the corner radius, so the light runs only along the
    // straight part of the top edge.
    p.drawLine(QPointF(body.left() + 8, body.top() + 1.5), QPointF(body.right() - 8, body.top() + 1.5));
  }
}

// 9008: the tab of the main window's captioned tabs; frames 2 and 3 carry a cyan top edge.
void TabButtonFrame(QPainter& p, int i, QRectF r) {
  // The lower edge lies 2 pixels below the frame, so the tab runs out of the picture there with no
  // margin or rounded corners.
  const QRectF tab = r.adjusted(2.5, 7.5, -2.5, 2);
  QPainterPath shape;
  const qreal radius = 7;
  // The path goes up the left side, over the top and down the right, and is not closed. Filling
  // closes it implicitly, but the outline gets no line along the bottom.
  shape.moveTo(tab.left(), tab.bottom());
  shape.lineTo(tab.left(), tab.top() + radius);
  shape.quadTo(tab.left(), tab.top(), tab.left() + radius, tab.top());
  shape.lineTo(tab.right() - radius, tab.top());
  shape.quadTo(tab.right(), tab.top(), tab.right(), tab.top() + radius);
  shape.lineTo(tab.right(), tab.bottom());
  QColor top(52, 52, 52), bottom(38, 38, 38), edge(76, 76, 76);
  if (i == kFrameHover) top = QColor(72, 72, 72), bottom = QColor(50, 50, 50), edge = QColor(120, 120, 120);
  if (i == kFramePressed) top = QColor(34, 34, 34), bottom = QColor(40, 40, 40), edge = QColor(70, 70, 70);
  if (i == kFrameFocus) top = QColor(56, 62, 64), bottom = QColor(36, 38, 40), edge = QColor(90, 90, 90);
  if (i == kFrameDisabled) top = QColor(34, 34, 34), bottom = QColor(30, 30, 30), edge = QColor(50, 50, 50);
  if (i == kFrameFocus) {
    // Only the straight part of the top edge glows, so the halo does not run down the sides of the
    // tab.
    QPainterPath edgeLine;
    edgeLine.moveTo(tab.left() + radius, tab.top());
    edgeLine.lineTo(tab.right() - radius, tab.top());
    Glow(p, r.size().toSize(), edgeLine, 4, 4, 0.9);
  }
  QLinearGradient fill(tab.topLeft(), tab.bottomLeft());
  fill.setColorAt(0, top);
  fill.setColorAt(1, bottom);
  p.setPen(QPen(edge, 1));
  p.setBrush(fill);
  p.drawPath(shape);
  if (i == kFramePressed || i == kFrameFocus) {
    p.save();
    // The clip makes the cyan strip follow the rounded corners. It starts 1 pixel above the tab
    // and is 3.5 high, so 2.5 pixels of it remain visible.
    p.setClipPath(shape);
    p.fillRect(QRectF(tab.left(), tab.top() - 1, tab.width(), 3.5), kCyan);
    p.restore();
  }
  // The tabs stand on the separator (image 9012 at y 130, tabs from y 86 to 133): its top three
  // rows continue through the tab, except under the selected tab, which opens into the page.
  p.save();
  // Plain one-pixel rows need no antialiasing, and without it they join the separator picture with
  // no blended edge.
  p.setRenderHint(QPainter::Antialiasing, false);
  // With a tab from y 86 to 133 the height is 47 and ruleTop is 44, which is y 130 in the window,
  // the first row of the separator.
  const int ruleTop = static_cast<int>(r.height()) - 3;
  for (int row = 0; row < 3; ++row) {
    const QColor colour = SeparatorRow(row);
    if (i == kFrameFocus) {
      // The selected tab keeps the rule only in the 3 pixels at either side, about the margin
      // outside its body, so the line still reaches the tab's edges.
      p.fillRect(QRect(0, ruleTop + row, 3, 1), colour);
      p.fillRect(QRect(static_cast<int>(r.width()) - 3, ruleTop + row, 3, 1), colour);
    } else {
      p.fillRect(QRect(0, ruleTop + row, static_cast<int>(r.width()), 1), colour);
    }
  }
  p.restore();
}

// The look shared by the icon buttons on the black bands (9003-9007): the icon in grey, white
// when hovered, cyan when pressed, cyan with a glow when focused or selected, dim when disabled.
struct IconLook {
  // Colour of the icon itself; HeaderFrame replaces it for some states of the close button.
  QColor ink;
  QColor plate;  // transparent for none
  // Set for the focus frame only. The drawing functions check it and paint the halo themselves,
  // since only they know the outline.
  bool glow = false;
};

IconLook IconLookOf(int i) {
  switch (i) {
    case kFrameHover:
      return {Qt::white, QColor(255, 255, 255, 22)};
    case kFramePressed:
      return {QColor(5, 170, 172), QColor(255, 255, 255, 10)};
    case kFrameFocus:
      return {kCyan, QColor(7, 202, 205, 26), true};
    case kFrameDisabled:
      // DrawGear recognises a disabled button by comparing the ink with kIconDim, so this entry
      // and that test must keep using the same colour.
      return {kIconDim, Qt::transparent};
    default:
      return {kIconGrey, Qt::transparent};
  }
}

// Builds the outline clockwise from the tooth that points straight up; y grows downwards, so that
// is angle -90 degrees. With 8 teeth a step is 45 degrees, and each tooth is 27 degrees wide at
// its foot and 15.3 at its tip.
QPainterPath GearPath(QPointF c, qreal outer, qreal inner, qreal hole, int teeth) {
  QPainterPath gear;
  const qreal step = 2 * M_PI / teeth;
  for (int t = 0; t < teeth; ++t) {
    const qreal a = t * step - M_PI / 2;
    // Each tooth: a flat top between two slanted flanks.
    const qreal pts[4][2] = {
        {a - step * 0.30, inner}, {a - step * 0.17, outer}, {a + step * 0.17, outer}, {a + step * 0.30, inner}};
    for (int k = 0; k < 4; ++k) {
      const QPointF pt(c.x() + pts[k][1] * std::cos(pts[k][0]), c.y() + pts[k][1] * std::sin(pts[k][0]));
      if (t == 0 && k == 0) {
        gear.moveTo(pt);
      } else {
        gear.lineTo(pt);
      }
    }
    // 0.70 of a step past this tooth's centre is 0.30 before the next one's, exactly where the
    // next foot begins. The line bridges the gap, and after the last tooth it comes back to the
    // starting point.
    const qreal next = a + step * 0.70;
    gear.lineTo(c.x() + inner * std::cos(next), c.y() + inner * std::sin(next));
  }
  gear.closeSubpath();
  QPainterPath holePath;
  holePath.addEllipse(c, hole, hole);
  // The hole is really cut out of the path, so the background and any halo show through it.
  return gear.subtracted(holePath);
}

// A footer button: a 103 x 55 cell on the black footer band with an icon in the middle.
void FooterFrame(QPainter& p, int i, QRectF r, const std::function<void(QPainter&, const IconLook&)>& icon) {
  // Paints from back to front: plate, selection bar, then the icon through the callback, which
  // gets the same look so its colour and halo match the frame's state.
  const IconLook look = IconLookOf(i);
  const QRectF plate = r.adjusted(8.5, 5.5, -8.5, -5.5);
  if (look.plate.alpha() > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(look.plate);
    p.drawRoundedRect(plate, 8, 8);
  }
  if (i == kFrameFocus) {
    // The selected page's button: a cyan bar along the bottom like the tabs' top edge.
    QPainterPath bar;
    // In a 103 x 55 cell the bar runs from x 22.5 to 80.5 at y 52, just below the plate, which
    // ends at y 49.5.
    bar.moveTo(plate.left() + 14, r.bottom() - 3);
    bar.lineTo(plate.right() - 14, r.bottom() - 3);
    Glow(p, r.size().toSize(), bar, 3, 3, 0.8);
    p.setPen(QPen(kCyan, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(bar);
  }
  icon(p, look);
}

// `c` is the gear's centre, while `size` is that of the whole frame, which Glow needs for its halo
// image.
void DrawGear(QPainter& p, const IconLook& look, QPointF c, QSize size, bool badge) {
  const QPainterPath gear = GearPath(c, 15, 11.5, 5, 8);
  if (look.glow) {
    QPainterPath outline = gear;
    Glow(p, size, outline, 2, 3, 0.9);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(look.ink);
  p.drawPath(gear);
  if (badge) {
    // The badge says a newer version of the utility is known: amber, so it reads in every frame.
    const QPointF b(c.x() + 14, c.y() - 11);
    const bool dim = look.ink == kIconDim;
    // The black rim separates the badge from the gear it overlaps and disappears against the black
    // band.
    p.setPen(QPen(kBlack, 2));
    p.setBrush(dim ? QColor(110, 80, 20) : QColor(255, 168, 0));
    p.drawEllipse(b, 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(dim ? QColor(40, 40, 40) : kBlack);
    // A short bar and a dot below it form an exclamation mark.
    p.drawRoundedRect(QRectF(b.x() - 1.25, b.y() - 5, 2.5, 6.5), 1, 1);
    p.drawEllipse(QPointF(b.x(), b.y() + 3.6), 1.4, 1.4);
  }
}

void DrawChip(QPainter& p, const IconLook& look, QPointF c, QSize size) {
  // A firmware chip: a rounded package with pins on both sides and the letters FW.
  const QRectF package(c.x() - 17, c.y() - 14, 34, 28);
  QPainterPath outline = Rounded(package, 4);
  if (look.glow) Glow(p, size, outline, 2, 3, 0.9);
  p.setPen(QPen(look.ink, 2.2, Qt::SolidLine, Qt::RoundCap));
  for (int k = 0; k < 4; ++k) {
    // Pins sit 5, 11, 17 and 23 pixels below the top of a package 28 high, so 5 remain at the
    // bottom too.
    const qreal y = package.top() + 5 + k * 6;
    p.drawLine(QPointF(package.left() - 5, y), QPointF(package.left() - 1, y));
    p.drawLine(QPointF(package.right() + 1, y), QPointF(package.right() + 5, y));
  }
  // The package is only an outline, so the plate behind it shows through around the letters.
  p.setBrush(Qt::NoBrush);
  p.drawPath(outline);
  p.setPen(Qt::NoPen);
  p.setBrush(look.ink);
  p.drawPath(TextPath(QStringLiteral("FW"), LatinFont(15), c + QPointF(0, 0.5)));
}

// A header button: a 36 x 36 round button on the black header band.
void HeaderFrame(QPainter& p, int i, QRectF r, bool close) {
  const IconLook look = IconLookOf(i);
  const QPointF c = r.center();
  const QPainterPath ring = [&] {
    QPainterPath path;
    path.addEllipse(c, 14, 14);
    return path;
  }();
  // Like the other halos this comes first, so the plate and ring lie on top of it.
  if (look.glow) Glow(p, r.size().toSize(), ring, 2, 2, 0.9);
  QColor plate = Qt::transparent;
  QColor ink = look.ink;
  // The close button turns red when hovered or pressed, overriding the shared look. The info
  // button keeps the shared ink and gets only a faint white plate.
  if (close && i == kFrameHover) plate = QColor(196, 43, 28), ink = Qt::white;
  if (close && i == kFramePressed) plate = QColor(150, 30, 20), ink = QColor(230, 230, 230);
  if (!close && (i == kFrameHover || i == kFramePressed)) plate = QColor(255, 255, 255, i == kFrameHover ? 30 : 14);
  // On a red plate the ring takes the plate's colour, so the two merge into one solid disc;
  // otherwise the ring is drawn in the icon's ink.
  p.setPen(QPen(close && plate.alpha() > 0 ? plate : ink, 1.6));
  p.setBrush(plate);
  p.drawPath(ring);
  if (close) {
    p.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap));
    const qreal d = 5.5;
    p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
    p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // A dot above a rounded stem: the letter i, drawn as shapes and so independent of fonts.
    p.drawEllipse(c + QPointF(0, -6.5), 1.9, 1.9);
    p.drawRoundedRect(QRectF(c.x() - 1.6, c.y() - 2.5, 3.2, 10.5), 1.2, 1.2);
  }
}

// 9010 / 9011: the 16 x 16 check box, ticked or empty.
void CheckFrame(QPainter& p, int i, QRectF r, bool ticked) {
  // Leaves a 13 x 13 box in the 16 x 16 cell.
  const QRectF box = r.adjusted(1.5, 1.5, -1.5, -1.5);
  QColor edge(150, 150, 150), fill(34, 34, 34), tick = kCyan;
  if (i == kFrameHover) edge = Qt::white, fill = QColor(52, 52, 52);
  if (i == kFramePressed) edge = QColor(5, 170, 172), fill = QColor(18, 18, 18), tick = QColor(5, 170, 172);
  if (i == kFrameFocus) edge = kCyan, fill = QColor(30, 44, 46);
  if (i == kFrameDisabled) edge = QColor(70, 70, 70), fill = QColor(30, 30, 30), tick = QColor(90, 90, 90);
  if (i == kFrameFocus) {
    // The cell is too small for a blurred halo, so focus shows as a translucent outline. At 3
    // pixels wide, centred 1.5 from the edge, it just reaches the border of the cell.
    p.setPen(QPen(QColor(7, 202, 205, 90), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 3, 3);
  }
  p.setPen(QPen(edge, 1));
  p.setBrush(fill);
  p.drawRoundedRect(box, 2.5, 2.5);
  if (ticked) {
    QPainterPath mark;
    // The tick uses fixed coordinates rather than `r`, which holds because Strip hands over a
    // frame starting at 0,0. Another check box size would need new points.
    mark.moveTo(4.2, 8.3);
    mark.lineTo(6.9, 11.0);
    mark.lineTo(11.9, 5.0);
    p.setPen(QPen(tick, 2.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(mark);
  }
}

// ---- single pictures ------------------------------------------------------------------------

QImage MainBackground(int ratio) {
  QImage image = Blank(750, 554, ratio);
  QPainter p(&image);
  // image.rect() counts device pixels while the painter counts the skin's, so at ratio 2 this
  // rectangle is twice too large. The excess is clipped, and the body colour covers everything at
  // any ratio.
  p.fillRect(image.rect(), kBody);
  p.fillRect(QRect(0, 0, 750, kMainHeaderHeight), kBlack);
  p.fillRect(QRect(0, kMainHeaderHeight, 750, 1), kRule);
  p.fillRect(QRect(0, kMainFooterTop, 750, 554 - kMainFooterTop), kBlack);
  // The rule takes the last row above the footer, while the header's rule takes the first row
  // below the header, so both bands keep their full black height.
  p.fillRect(QRect(0, kMainFooterTop - 1, 750, 1), kRule);
  return image;
}

QImage DialogBackground(int width, int height, int ratio) {
  QImage image = Blank(width, height, ratio);
  QPainter p(&image);
  p.fillRect(image.rect(), kBody);
  p.fillRect(QRect(0, 0, width, kDialogHeaderHeight), kBlack);
  // Here the line lies inside the header, in its last row, unlike the main background, where it
  // follows the header.
  p.fillRect(QRect(0, kDialogHeaderHeight - 1, width, 1), QColor(44, 44, 44));
  // A hairline border, so the borderless dialog stands apart from the dark window behind it.
  p.setPen(QPen(kRule, 1));
  p.setBrush(Qt::NoBrush);
  // One pixel less than the picture each way, so the right and bottom lines stay inside it.
  p.drawRect(QRectF(0.5, 0.5, width - 1, height - 1));
  return image;
}

QImage Logo(int ratio) {
  QImage image = Blank(178, 61, ratio);
  QPainter p(&image);
  Smooth(p);
  // The maker's mark: a white chevron "V" of two strokes, then the name spaced out.
  QPainterPath mark;
  mark.moveTo(6, 16);
  mark.lineTo(20, 45);
  mark.lineTo(34, 16);
  p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  p.drawPath(mark);
  p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  p.drawLine(QPointF(12, 16), QPointF(20, 33));
  QFont font = LatinFont(25);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
  QPainterPath word;
  word.addText(0, 0, font, QStringLiteral("VALDREN"));
  const QRectF box = word.boundingRect();
  // Only ever shrinks: a word 160 wide is scaled by 0.8 to 128, and a narrower one keeps its size.
  // Starting at x 44 it ends by 172, inside the 178 of the picture whatever font is found.
  const qreal scale = std::min(1.0, 128.0 / box.width());
  QTransform t;
  // The steps act on the word in reverse order: its lower left corner goes to the origin, it is
  // scaled there, then it moves to x 44 with its middle at y 30.5, half the picture's height.
  t.translate(44, 30.5 + box.height() * scale / 2);
  t.scale(scale, scale);
  t.translate(-box.left(), -box.bottom());
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(t.map(word));
  return image;
}

QImage DriveIcon(int ratio) {
  QImage image = Blank(78, 78, ratio);
  QPainter p(&image);
  Smooth(p);
  // A red external drive standing upright, with a soft shadow, a bevel, a vent line and a lit LED.
  const QRectF body(17.5, 6.5, 43, 65);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 90));
  // The shadow is the body's own shape moved right and down, drawn first so the body covers all
  // but its edge.
  p.drawRoundedRect(body.translated(1.5, 2.5), 9, 9);
  QLinearGradient red(body.topLeft(), body.bottomRight());
  red.setColorAt(0, QColor(236, 60, 64));
  red.setColorAt(0.55, QColor(200, 28, 38));
  red.setColorAt(1, QColor(138, 14, 22));
  p.setPen(QPen(QColor(110, 10, 16), 1));
  p.setBrush(red);
  p.drawRoundedRect(body, 9, 9);
  QLinearGradient shine(body.topLeft(), body.topRight());
  shine.setColorAt(0, QColor(255, 255, 255, 70));
  shine.setColorAt(1, QColor(255, 255, 255, 0));
  p.setBrush(shine);
  p.setPen(Qt::NoPen);
  // The gradient spans all 43 pixels of the body but this shape stops 21 from the left, where the
  // white still has an alpha of about 36. That visible edge is what looks like a bevel.
  p.drawRoundedRect(body.adjusted(3, 3, -22, -3), 6, 6);
  p.setPen(QPen(QColor(120, 12, 18), 1.4));
  p.drawLine(QPointF(body.left() + 9, body.bottom() - 14), QPointF(body.right() - 9, body.bottom() - 14));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 230));
  p.drawEllipse(QPointF(body.center().x(), body.bottom() - 7.5), 2.2, 2.2);
  return image;
}

QImage Globe(int ratio) {
  QImage image = Blank(96, 96, ratio);
  QPainter p(&image);
  Smooth(p);
  const QPointF c(48, 48);
  const qreal r = 38;
  p.setPen(QPen(Qt::white, 3.2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r, r);
  p.setPen(QPen(Qt::white, 2.4));
  // An ellipse as tall as the globe but 0.42 as wide stands for two curved meridians at once.
  p.drawEllipse(c, r * 0.42, r);  // meridians
  p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
  p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));  // equator
  for (qreal f : {-0.52, 0.52}) {                                    // two parallels
    const qreal y = c.y() + f * r;
    // Half the length of the chord at that height, by Pythagoras. For f = 0.52 and r = 38 it is
    // about 32.5, and taking off 1.5 ends the line within the thickness of the outline.
    const qreal half = std::sqrt(r * r - (f * r) * (f * r));
    p.drawLine(QPointF(c.x() - half + 1.5, y), QPointF(c.x() + half - 1.5, y));
  }
  return image;
}

QImage Separator(int ratio) {
  QImage image = Blank(750, 4, ratio);
  QPainter p(&image);
  for (int y = 0; y < 4; ++y) p.fillRect(QRect(0, y, 750, 1), SeparatorRow(y));
  return image;
}

QImage InfoIcon(int ratio) {
  QImage image = Blank(83, 75, ratio);
  QPainter p(&image);
  Smooth(p);
  const QPointF c(41.5, 37.5);
  // The gradient's centre lies up and left of the disc's, so the light seems to come from there.
  // The rim on the far side is beyond its radius of 44 and keeps the darkest blue.
  QRadialGradient blue(c + QPointF(-10, -12), 44);
  blue.setColorAt(0, QColor(84, 160, 245));
  blue.setColorAt(1, QColor(20, 86, 180));
  p.setPen(QPen(QColor(14, 64, 140), 1));
  p.setBrush(blue);
  p.drawEllipse(c, 33, 33);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(c + QPointF(0, -15), 4.6, 4.6);
  p.drawRoundedRect(QRectF(c.x() - 4, c.y() - 6, 8, 27), 2.5, 2.5);
  return image;
}

QImage CautionIcon(int ratio) {
  QImage image = Blank(83, 75, ratio);
  QPainter p(&image);
  Smooth(p);
  QPainterPath triangle;
  triangle.moveTo(41.5, 5);
  triangle.lineTo(78, 69);
  triangle.lineTo(5, 69);
  triangle.closeSubpath();
  QLinearGradient yellow(QPointF(0, 5), QPointF(0, 69));
  yellow.setColorAt(0, QColor(255, 222, 74));
  yellow.setColorAt(1, QColor(242, 178, 0));
  p.setPen(QPen(QColor(196, 140, 0), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(yellow);
  p.drawPath(triangle);
  // Draws the same triangle again with a narrower yellow pen. The brush is still yellow, so the
  // fill covers the inner part of the darker stroke, and 1 pixel of it remains outside as a border
  // with rounded corners.
  p.setPen(QPen(yellow, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(triangle);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(24, 24, 24));
  QPainterPath bang;
  bang.moveTo(37.5, 26);
  bang.lineTo(45.5, 26);
  bang.lineTo(43.5, 51);
  bang.lineTo(39.5, 51);
  bang.closeSubpath();
  p.drawPath(bang);
  p.drawEllipse(QPointF(41.5, 59), 4, 4);
  return image;
}

QImage ErrorIcon(int ratio) {
  QImage image = Blank(83, 75, ratio);
  QPainter p(&image);
  Smooth(p);
  // Circle and bar: a red ring with a diagonal bar from top-left to bottom-right, on a white disc.
  const QPointF c(41.5, 37.5);
  const qreal outer = 33, ring = 7.5;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(250, 250, 250));
  // The white disc ends under the middle of the red ring, at radius 29.25, so no white can show
  // outside it.
  p.drawEllipse(c, outer - ring / 2, outer - ring / 2);
  QPainterPath sign;
  sign.addEllipse(c, outer, outer);
  QPainterPath inside;
  inside.addEllipse(c, outer - ring, outer - ring);
  sign = sign.subtracted(inside);
  QPainterPath bar;
  // The bar is centred on the origin so that the rotation turns it about its own middle before it
  // is moved to the centre. With y downwards, 45 degrees turns clockwise, from top-left to
  // bottom-right.
  bar.addRect(QRectF(-(outer - ring / 2), -ring / 2, 2 * (outer - ring / 2), ring));
  QTransform t;
  t.translate(c.x(), c.y());
  t.rotate(45);
  // The bar is trimmed to the inner circle and joined to the ring as one path, so a single
  // gradient runs over the whole sign.
  sign = sign.united(t.map(bar).intersected(inside));
  QRadialGradient red(c + QPointF(-10, -12), 48);
  red.setColorAt(0, QColor(240, 70, 60));
  red.setColorAt(1, QColor(190, 22, 22));
  p.setBrush(red);
  p.drawPath(sign);
  return image;
}

// The source text is UTF-8, and the family is a Latin-1 font name; Banner converts each
// accordingly.
struct BannerText {
  const char* word;
  const char* family;  // nullptr for the Latin face
};

// `language` indexes the table unchecked; DrawImage passes only 0 to kBannerCount - 1. The order
// of the words must therefore follow the order of the banner ids.
QImage Banner(int language, int ratio) {
  // The warning word of each language, as a sign-maker would print it on a caution strip.
  static const BannerText kWords[kBannerCount] = {
      {"CAUTION", nullptr},    {"ATTENTION", nullptr}, {"VORSICHT", nullptr},        {"ATTENZIONE", nullptr},
      {"PRECAUCIÓN", nullptr}, {"ATENÇÃO", nullptr},   {"注意", "Noto Sans CJK SC"}, {"注意", "Noto Sans CJK JP"},
  };
  const BannerText& text = kWords[language];
  QImage image = Blank(224, 35, ratio);
  QPainter p(&image);
  Smooth(p);
  const QRectF strip(0.5, 0.5, 223, 34);
  QLinearGradient yellow(strip.topLeft(), strip.bottomLeft());
  yellow.setColorAt(0, QColor(255, 214, 48));
  yellow.setColorAt(1, QColor(244, 186, 0));
  p.setPen(QPen(QColor(176, 128, 0), 1));
  p.setBrush(yellow);
  p.drawRoundedRect(strip, 4, 4);
  // Hazard stripes at the right end.
  p.save();
  // The stripes are drawn past the strip's border, and this clip, 1 pixel inside it, cuts them to
  // the rounded shape and leaves the outline free.
  p.setClipPath(Rounded(strip.adjusted(1, 1, -1, -1), 3.5));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(28, 28, 28));
  for (int k = 0; k < 4; ++k) {
    QPainterPath stripe;
    // Stripes start every 12 pixels from x 196, are 6 wide with gaps of 6, and lean 18 to the
    // right over the height of 35.
    const qreal x = 196 + k * 12;
    stripe.moveTo(x, 35);
    stripe.lineTo(x + 6, 35);
    stripe.lineTo(x + 6 + 18, 0);
    stripe.lineTo(x + 18, 0);
    stripe.closeSubpath();
    p.drawPath(stripe);
  }
  p.restore();
  // The warning triangle: black outline, yellow inside, black exclamation mark.
  QPainterPath triangle;
  triangle.moveTo(20, 5);
  triangle.lineTo(33, 29);
  triangle.lineTo(7, 29);
  triangle.closeSubpath();
  p.setPen(QPen(QColor(24, 24, 24), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(triangle);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(24, 24, 24));
  p.drawRoundedRect(QRectF(18.8, 12, 2.4, 9.5), 1, 1);
  p.drawEllipse(QPointF(20, 24.8), 1.5, 1.5);
  // The word, as large as fits between the triangle and the stripes.
  const QString word = QString::fromUtf8(text.word);
  // From x 40 to 190, clear of the triangle, which ends near 34, and of the first stripe at 196.
  const QRectF room(40, 4, 150, 27);
  qreal size = 20;
  QPainterPath path;
  // Tries smaller sizes until both width and height fit. It stops at 9 in any case and takes that
  // size even if the word is still too large, so the loop must end.
  for (;; size -= 0.5) {
    const QFont font = text.family ? CjkFont(QString::fromLatin1(text.family), size) : LatinFont(size, true, true);
    // addText appends, so without a fresh path each attempt would be measured together with the
    // earlier ones.
    path = QPainterPath();
    path.addText(0, 0, font, word);
    if ((path.boundingRect().width() <= room.width() && path.boundingRect().height() <= room.height()) || size <= 9)
      break;
  }
  const QRectF box = path.boundingRect();
  path.translate(room.center() - box.center());
  p.setBrush(QColor(20, 20, 20));
  p.drawPath(path);
  return image;
}

}  // namespace

// The single way from an id to its picture. Sizes written here as numbers are in the skin's
// pixels, and the returned image is `ratio` times as large each way. An unknown id gives a null
// image, not an error.
QImage DrawImage(int id, int ratio) {
  switch (id) {
    case kImgMainBackground:
      return MainBackground(ratio);
    case kImgLogo:
      return Logo(ratio);
    case kImgDriveIcon:
      return DriveIcon(ratio);
    case kImgSettingsButton:
    case kImgSettingsButtonNewer: {
      const bool badge = id == kImgSettingsButtonNewer;
      return Strip(ratio, kFooterButtonWidth, kFooterButtonHeight, [badge](QPainter& p, int i, QRectF r) {
        FooterFrame(p, i, r, [&](QPainter& q, const IconLook& look) {
          // The inner function holds references to the frame's variables, which works because
          // FooterFrame calls it before returning. The icon sits 1 pixel above the centre.
          DrawGear(q, look, r.center() - QPointF(0, 1), r.size().toSize(), badge);
        });
      });
    }
    case kImgFirmwareButton:
      return Strip(ratio, kFooterButtonWidth, kFooterButtonHeight, [](QPainter& p, int i, QRectF r) {
        FooterFrame(p, i, r, [&](QPainter& q, const IconLook& look) {
          DrawChip(q, look, r.center() - QPointF(0, 1), r.size().toSize());
        });
      });
    case kImgInfoButton:
    case kImgCloseButton: {
      const bool close = id == kImgCloseButton;
      return Strip(ratio, kHeaderButtonSize, kHeaderButtonSize,
                   [close](QPainter& p, int i, QRectF r) { HeaderFrame(p, i, r, close); });
    }
    case kImgTabButton:
      return Strip(ratio, kTabButtonWidth, kTabButtonHeight, TabButtonFrame);
    case kImgPushButton:
      return Strip(ratio, kPushButtonWidth, kPushButtonHeight, PushButtonFrame);
    case kImgCheckBoxTicked:
    case kImgCheckBoxEmpty: {
      const bool ticked = id == kImgCheckBoxTicked;
      return Strip(ratio, kCheckBoxSize, kCheckBoxSize,
                   [ticked](QPainter& p, int i, QRectF r) { CheckFrame(p, i, r, ticked); });
    }
    case kImgSeparator:
      return Separator(ratio);
    case kImgPagePicture:
      // A transparent picture of real size, not a null image, so this id still differs from an
      // unknown one.
      return Blank(96, 96, ratio);  // drawn where a page picture belongs, showing nothing
    case kImgGlobe:
      return Globe(ratio);
    case kImgMessageBackground:
      return DialogBackground(581, 343, ratio);
    case kImgIconInformation:
      return InfoIcon(ratio);
    case kImgIconCaution:
      return CautionIcon(ratio);
    case kImgIconError:
      return ErrorIcon(ratio);
    case kImgLicenceBackground:
      return DialogBackground(580, 530, ratio);
    case kImgVersionBackground:
      return DialogBackground(745, 350, ratio);
    case kImgQuestionBackground:
      return DialogBackground(680, 402, ratio);
    default:
      // Banner ids follow one another, one per language, so the distance from the first is the
      // language index.
      if (id >= kImgBannerFirst && id < kImgBannerFirst + kBannerCount) return Banner(id - kImgBannerFirst, ratio);
      return QImage();
  }
}

QImage DrawAppIcon() {
  const int n = kAppIconPixels;
  // At ratio 1 the coordinates are the icon's pixels themselves, which is also why image.size()
  // can be given to Glow below.
  QImage image = Blank(n, n, 1);
  QPainter p(&image);
  Smooth(p);
  // A dark rounded tile; on it the red drive inside a cyan circular arrow: "update the drive".
  const QRectF tile(8, 8, n - 16, n - 16);
  QLinearGradient bg(tile.topLeft(), tile.bottomLeft());
  bg.setColorAt(0, QColor(52, 52, 52));
  bg.setColorAt(1, QColor(16, 16, 16));
  p.setPen(QPen(QColor(84, 84, 84), 2));
  p.setBrush(bg);
  p.drawRoundedRect(tile, 48, 48);
  const QPointF c(n / 2.0, n / 2.0);
  const QRectF ring(c.x() - 84, c.y() - 84, 168, 168);
  QPainterPath arc;
  arc.arcMoveTo(ring, 110);
  // Qt counts arc angles anticlockwise from three o'clock. Starting at 110 and sweeping -300 runs
  // clockwise to -190, the same as 170, and leaves a gap of 60 degrees at the upper left.
  arc.arcTo(ring, 110, -300);
  Glow(p, image.size(), arc, 10, 8, 0.7);
  p.setPen(QPen(kCyan, 15, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawPath(arc);
  // Arrow head at the end of the arc, pointing along it.
  const QPointF end = arc.pointAtPercent(1.0);
  QTransform t;
  t.translate(end.x(), end.y());
  // angleAtPercent counts anticlockwise but rotate turns clockwise when y points down, hence the
  // minus sign.
  t.rotate(-arc.angleAtPercent(1.0));
  QPainterPath head;
  // The head is drawn pointing right with the arc's end at its origin: the tip lies 26 ahead, and
  // the base 10 behind, so it covers the arc's round cap.
  head.moveTo(26, 0);
  head.lineTo(-10, -24);
  head.lineTo(-10, 24);
  head.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(kCyan);
  p.drawPath(t.map(head));
  // The drive, as on the about box: upright, red, with a vent line and a lit LED.
  const QRectF drive(c.x() - 36, c.y() - 52, 72, 104);
  p.setBrush(QColor(0, 0, 0, 110));
  // No pen is active since the arrow head, so the shadow gets no outline.
  p.drawRoundedRect(drive.translated(3, 5), 14, 14);
  QLinearGradient red(drive.topLeft(), drive.bottomRight());
  red.setColorAt(0, QColor(240, 66, 70));
  red.setColorAt(0.55, QColor(204, 30, 40));
  red.setColorAt(1, QColor(140, 14, 22));
  p.setPen(QPen(QColor(110, 10, 16), 2));
  p.setBrush(red);
  p.drawRoundedRect(drive, 14, 14);
  QLinearGradient shine(drive.topLeft(), drive.topRight());
  shine.setColorAt(0, QColor(255, 255, 255, 70));
  shine.setColorAt(1, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(shine);
  // Stops at half the drive's width, before the gradient has faded out, for the same bevel as in
  // DriveIcon.
  p.drawRoundedRect(drive.adjusted(5, 5, -36, -5), 10, 10);
  p.setPen(QPen(QColor(120, 12, 18), 3));
  p.drawLine(QPointF(drive.left() + 14, drive.bottom() - 24), QPointF(drive.right() - 14, drive.bottom() - 24));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 235));
  p.drawEllipse(QPointF(drive.center().x(), drive.bottom() - 12), 4, 4);
  return image;
}

QImage ContactSheet() {
  struct Item {
    int id = 0;
    // The colour painted behind the picture, since most have transparent parts.
    QColor under;
    // Whole-number enlargement, larger for the small pictures so that their details can be judged.
    int scale = 0;
  };
  const Item items[] = {
      {kImgSettingsButton, kBlack, 3}, {kImgSettingsButtonNewer, kBlack, 3},
      {kImgFirmwareButton, kBlack, 3}, {kImgInfoButton, kBlack, 4},
      {kImgCloseButton, kBlack, 4},    {kImgTabButton, kBody, 2},
      {kImgPushButton, kBody, 2},      {kImgCheckBoxTicked, kBody, 6},
      {kImgCheckBoxEmpty, kBody, 6},   {kImgLogo, kBlack, 2},
      {kImgDriveIcon, kBody, 2},       {kImgGlobe, kBody, 2},
      {kImgIconInformation, kBody, 2}, {kImgIconCaution, kBody, 2},
      {kImgIconError, kBody, 2},       {kImgSeparator, kBody, 1},
      {kImgBannerFirst + 0, kBody, 2}, {kImgBannerFirst + 1, kBody, 2},
      {kImgBannerFirst + 2, kBody, 2}, {kImgBannerFirst + 3, kBody, 2},
      {kImgBannerFirst + 4, kBody, 2}, {kImgBannerFirst + 5, kBody, 2},
      {kImgBannerFirst + 6, kBody, 2}, {kImgBannerFirst + 7, kBody, 2},
  };
  std::vector<QImage> tiles;
  int width = 0, height = 0;
  for (const Item& item : items) {
    const QImage art = DrawImage(item.id, 1);
    // Adds a margin of 8 on each side. Five 16 x 16 check boxes at scale 6 make 480 x 96, so their
    // tile is 496 x 112.
    QImage tile(art.size() * item.scale + QSize(16, 16), QImage::Format_ARGB32_Premultiplied);
    tile.fill(item.under);
    QPainter p(&tile);
    // Without the smooth-transform hint each pixel becomes a plain square block, so the art is
    // shown as it is, not blurred.
    p.drawImage(QRect(QPoint(8, 8), art.size() * item.scale), art);
    tiles.push_back(tile);
    width = std::max(width, tile.width());
    // The first loop only measures and keeps the tiles, as the sheet's size must be known before
    // it is created. The gap of 4 must match the one used when placing them below.
    height += tile.height() + 4;
  }
  const QImage icon = DrawAppIcon();
  // The icon gets a column of its own at the right, with 8 pixels on either side, and the sheet is
  // at least as high as the icon.
  QImage sheet(width + icon.width() + 16, std::max(height, icon.height()), QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(90, 90, 110));
  QPainter p(&sheet);
  int y = 0;
  for (const QImage& tile : tiles) {
    p.drawImage(0, y, tile);
    y += tile.height() + 4;
  }
  p.drawImage(width + 8, 0, icon);
  return sheet;
}

}  // namespace cobaltix::skingen
