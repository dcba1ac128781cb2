#include "ui/skin/SkinButton.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/skin/SkinPaint.h"

namespace cobaltix::skin {

SkinButton::SkinButton(QWidget* parent) : QAbstractButton(parent), m_hoverWatch(this, [this] { DropHover(); }) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

SkinButton::~SkinButton() = default;

void SkinButton::mouseMoveEvent(QMouseEvent* event) {
  // A window lying over the control takes the pointer: that counts as outside.
  const QPoint global = event->globalPosition().toPoint();
  const bool inside = rect().contains(event->position().toPoint()) && PointerReaches(this, global);
  if (inside) {
    m_hoverWatch.Start(global);
  } else {
    m_hoverWatch.Stop();
  }
  // Only a change repaints, and only what shows the hover.
  if (inside != m_hover) {
    m_hover = inside;
    update(HoverArea());
  }
  QAbstractButton::mouseMoveEvent(event);
}

void SkinButton::DropHover() {
  m_hoverWatch.Stop();
  if (!m_hover) return;
  m_hover = false;
  update();
}

void SkinButton::leaveEvent(QEvent* event) {
  DropHover();
  QAbstractButton::leaveEvent(event);
}

bool SkinButton::event(QEvent* event) {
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

void SkinButton::focusInEvent(QFocusEvent* event) {
  m_hideFocusCue = IsPointerFocusReason(event->reason());
  m_focused = true;
  QAbstractButton::focusInEvent(event);
  update();
}

void SkinButton::keyPressEvent(QKeyEvent* event) {
  if (m_hideFocusCue) {
    m_hideFocusCue = false;
    update();
  }
  QAbstractButton::keyPressEvent(event);
}

void SkinButton::focusOutEvent(QFocusEvent* event) {
  m_focused = false;
  QAbstractButton::focusOutEvent(event);
  update();
}

}  // namespace cobaltix::skin
