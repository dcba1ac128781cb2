#include "ui/skin/CProgressCtrlEx.h"

#include <QPainter>
#include <algorithm>

#include "ui/skin/SkinColors.h"

namespace cobaltix::skin {

QRect CProgressCtrlEx::TrackRect(const QRect& client) { return client.adjusted(1, 1, -1, -1); }

QRect CProgressCtrlEx::BarRect(const QRect& client, int lower, int upper, int position) {
  const QRect inner = TrackRect(client).adjusted(3, 3, -3, -3);
  if (upper <= lower || inner.width() <= 0 || inner.height() <= 0) return QRect(inner.topLeft(), QSize(0, 0));
  // QProgressBar reports lower - 1 before its first position; that and anything outside the
  // range is drawn as the nearer end instead of a bar outside the track.
  const int clamped = std::clamp(position, lower, upper);
  const int width = inner.width() * (clamped - lower) / (upper - lower);
  return QRect(inner.left(), inner.top(), width, inner.height());
}

CProgressCtrlEx::CProgressCtrlEx(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

CProgressCtrlEx::~CProgressCtrlEx() = default;

void CProgressCtrlEx::paintEvent(QPaintEvent*) {
  // Composed off-screen so frame, track and bar appear as one step.
  QImage buffer(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
  buffer.setDevicePixelRatio(devicePixelRatio());
  {
    QPainter off(&buffer);
    const QRect client = rect();
    off.fillRect(client, QColor(kClrFrame));
    off.fillRect(TrackRect(client), QColor(kClrBody));
    const QRect bar = BarRect(client, minimum(), maximum(), value());
    if (!bar.isEmpty()) off.fillRect(bar, QColor(kClrCyan));
  }
  QPainter painter(this);
  painter.drawImage(0, 0, buffer);
}

}  // namespace cobaltix::skin
