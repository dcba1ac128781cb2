#include "ui/skin/CCheckBtn.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/skin/SkinColors.h"
#include "ui/skin/SkinIds.h"
#include "ui/skin/SkinPaint.h"

namespace cobaltix::skin {

int CCheckBtn::SelectFrame(const FrameState& s) {
  int index = kFrameNormal;
  if (!s.enabled) {
    index = kFrameDisabled;
  } else {
    if (s.pushed) {
      index = kFramePressed;
    } else if (s.focus) {
      index = kFrameFocus;
    }
    if (s.hover) index = kFrameHover;
    if (s.pushed) index = kFramePressed;
  }
  if (index >= s.frameCount) index = kFrameNormal;
  return index;
}

CCheckBtn::CCheckBtn(QWidget* parent) : QAbstractButton(parent), m_hoverWatch(this, [this] { DropHover(); }) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Every pixel is painted from the off-screen buffer.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

CCheckBtn::~CCheckBtn() = default;

bool CCheckBtn::SetImage(int frameWidth, int frameHeight) {
  m_pngUnchecked.Load(kImgCheckBoxEmpty);
  m_pngChecked.Load(kImgCheckBoxTicked);
  m_nFrameWidth = frameWidth;
  m_nFrameHeight = frameHeight;
  m_nFrameCount = kStripFrames;
  m_clrBack = kClrBody;
  m_clrText = kClrText;
  m_clrTextDisabled = kClrTextDisabled;
  update();
  return true;
}

int CCheckBtn::CurrentFrame() const {
  FrameState state;
  state.enabled = isEnabled();
  state.pushed = isDown();
  state.focus = m_bFocus || hasFocus();
  state.hover = m_bHover;
  state.frameCount = m_nFrameCount;
  return SelectFrame(state);
}

QRect CCheckBtn::BoxRect() const {
  // Truncating division, as for every centring of the skin.
  return QRect(m_nBoxMargin, (height() - m_nFrameHeight) / 2, m_nFrameWidth, m_nFrameHeight);
}

QRect CCheckBtn::BoxColumn() const { return QRect(m_nBoxMargin, 0, m_nFrameWidth, height()); }

QRect CCheckBtn::TextRect() const { return rect().adjusted(m_nFrameWidth + 2 * m_nBoxMargin, 0, 0, 0); }

void CCheckBtn::paintEvent(QPaintEvent*) {
  const int frame = CurrentFrame();
  QImage buffer(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
  buffer.setDevicePixelRatio(devicePixelRatio());
  buffer.fill(QColor(m_clrBack));
  {
    QPainter off(&buffer);
    const CResourcePng& box = m_bChecked ? m_pngChecked : m_pngUnchecked;
    const QRect boxRect = BoxRect();
    box.DrawFrame(off, boxRect.x(), boxRect.y(), frame, m_nFrameWidth, m_nFrameHeight);
    const QString caption = text();
    if (!caption.isEmpty()) {
      off.setFont(font());
      off.setPen(QColor(frame == kFrameDisabled ? m_clrTextDisabled : m_clrText));
      off.setBackgroundMode(Qt::OpaqueMode);
      off.setBackground(QColor(m_clrBack));
      off.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
    }
    if (hasFocus() && !m_bHideFocusCue) DrawFocusRect(off, rect());
  }
  QPainter painter(this);
  painter.drawImage(0, 0, buffer);
}

void CCheckBtn::mouseMoveEvent(QMouseEvent* event) {
  // The whole control is the hot area, but only the box shows it: repaint just that column, and
  // only when the state changes.
  const bool inside =
      rect().contains(event->position().toPoint()) && PointerReaches(this, event->globalPosition().toPoint());
  if (inside) {
    m_hoverWatch.Start(event->globalPosition().toPoint());
  } else {
    m_hoverWatch.Stop();
  }
  if (inside != m_bHover) {
    m_bHover = inside;
    update(BoxColumn());
  }
  QAbstractButton::mouseMoveEvent(event);
}

void CCheckBtn::DropHover() {
  m_hoverWatch.Stop();
  if (!m_bHover) return;
  m_bHover = false;
  update();
}

void CCheckBtn::leaveEvent(QEvent* event) {
  DropHover();
  QAbstractButton::leaveEvent(event);
}

bool CCheckBtn::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowBlocked:  // a modal dialog opened: it has the pointer now
    case QEvent::Hide:
      DropHover();
      break;
    default:
      break;
  }
  return QAbstractButton::event(event);
}

void CCheckBtn::focusInEvent(QFocusEvent* event) {
  m_bHideFocusCue = IsPointerFocusReason(event->reason());
  m_bFocus = true;
  QAbstractButton::focusInEvent(event);
  update();
}

void CCheckBtn::keyPressEvent(QKeyEvent* event) {
  if (m_bHideFocusCue) {
    m_bHideFocusCue = false;
    update();
  }
  QAbstractButton::keyPressEvent(event);
}

void CCheckBtn::focusOutEvent(QFocusEvent* event) {
  m_bFocus = false;
  QAbstractButton::focusOutEvent(event);
  update();
}

}  // namespace cobaltix::skin
