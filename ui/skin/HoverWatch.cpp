/*
 * Watches the whole application's events between Start and Stop and calls m_onLost when another
 * window is shown that is a popup, is modal or covers the last pointer position. It only observes:
 * the filter never swallows an event.
 */
#include "ui/skin/HoverWatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace cobaltix::skin {

HoverWatch::HoverWatch(QWidget* control, std::function<void()> onLost)
    : m_pControl(control), m_onLost(std::move(onLost)) {}

HoverWatch::~HoverWatch() { Stop(); }

void HoverWatch::Start(const QPoint& globalPos) {
  // Recorded even while already watching, so eventFilter tests the newest position although the
  // filter is installed once.
  m_ptPointer = globalPos;
  if (m_bWatching || !QCoreApplication::instance()) return;
  QCoreApplication::instance()->installEventFilter(this);
  m_bWatching = true;
}

void HoverWatch::Stop() {
  if (!m_bWatching) return;
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  m_bWatching = false;
}

bool HoverWatch::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
  const QWidget* shown = static_cast<QWidget*>(watched);
  if (!shown->isWindow() || shown == m_pControl->window()) return false;
  // Tool tips open beside the pointer on purpose and take nothing from the control.
  const Qt::WindowType type = shown->windowType();
  if (type == Qt::ToolTip) return false;
  const bool takesPointer = type == Qt::Popup || shown->isModal() || shown->frameGeometry().contains(m_ptPointer);
  if (takesPointer) {
    // Stopped first, so one Start leads to at most one callback, and the callback may call Start
    // again.
    Stop();
    m_onLost();
  }
  return false;
}

}  // namespace cobaltix::skin
