/*
 * Draws the focus outline and answers two pointer questions for the controls: whether a focus
 * reason counts as pointer focus, and whether a screen point hits a given widget. The functions
 * keep no state between calls.
 */
#include "ui/skin/SkinPaint.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace cobaltix::skin {

void DrawFocusRect(QPainter& painter, const QRect& rect) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  painter.save();
  painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  painter.setPen(QPen(Qt::white, 1));
  // One dot every second pixel along the outline, clockwise from the top-left corner.
  const int left = rect.left(), top = rect.top(), right = rect.right(), bottom = rect.bottom();
  // The count runs on across all four sides, so the alternation continues round the corners: a 3x3
  // rectangle has 8 outline pixels and gets 4 dots.
  int step = 0;
  auto dot = [&](int x, int y) {
    if ((step++ & 1) == 0) painter.drawPoint(x, y);
  };
  for (int x = left; x < right; ++x) dot(x, top);
  for (int y = top; y < bottom; ++y) dot(right, y);
  for (int x = right; x > left; --x) dot(x, bottom);
  for (int y = bottom; y > top; --y) dot(left, y);
  // All four loops are empty for a single pixel.
  if (rect.width() == 1 && rect.height() == 1) painter.drawPoint(left, top);
  painter.restore();
}

bool IsPointerFocusReason(Qt::FocusReason reason) {
  return reason == Qt::MouseFocusReason || reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

bool PointerReaches(const QWidget* widget, const QPoint& globalPos) {
  const QWidget* under = QApplication::widgetAt(globalPos);
  return under == widget;
}

}  // namespace cobaltix::skin
