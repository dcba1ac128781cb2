/*
 * Presents a CCheckBtn to assistive technology as a check box that can be toggled or pressed.
 * Create wraps objects of that class only; state and name are read from the live widget at each
 * query, and the two actions go back to it as a click.
 */
#include "ui/skin/AccessibleCheckBtn.h"

#include <QKeySequence>

#include "ui/skin/CCheckBtn.h"

namespace cobaltix::skin {

AccessibleCheckBtn::AccessibleCheckBtn(CCheckBtn* box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

QAccessibleInterface* AccessibleCheckBtn::Create(const QString&, QObject* object) {
  if (auto* box = qobject_cast<CCheckBtn*>(object)) return new AccessibleCheckBtn(box);
  // Null tells Qt that this factory does not serve the object, so it can try others.
  return nullptr;
}

// The cast holds because the constructor takes nothing but a CCheckBtn.
CCheckBtn* AccessibleCheckBtn::Box() const { return static_cast<CCheckBtn*>(widget()); }

QAccessible::State AccessibleCheckBtn::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  state.checkable = true;
  state.checked = Box()->m_bChecked;
  state.pressed = Box()->isDown();
  return state;
}

QString AccessibleCheckBtn::text(QAccessible::Text kind) const {
  if (kind == QAccessible::Name) {
    const QString name = widget()->accessibleName();
    // An accessible name set on the widget wins over its caption.
    return name.isEmpty() ? Box()->text() : name;
  }
  return QAccessibleWidget::text(kind);
}

QStringList AccessibleCheckBtn::actionNames() const {
  QStringList names;
  // A disabled box offers neither action, in step with the early return in doAction.
  if (widget()->isEnabled()) names << toggleAction() << pressAction();
  return names + QAccessibleWidget::actionNames();
}

void AccessibleCheckBtn::doAction(const QString& action) {
  if (!widget()->isEnabled()) return;
  // A click is what the owner listens to; it flips the tick itself.
  if (action == toggleAction() || action == pressAction()) {
    Box()->click();
    return;
  }
  QAccessibleWidget::doAction(action);
}

QStringList AccessibleCheckBtn::keyBindingsForAction(const QString& action) const {
  if (action == toggleAction() || action == pressAction()) return {QKeySequence(Qt::Key_Space).toString()};
  return QAccessibleWidget::keyBindingsForAction(action);
}

}  // namespace cobaltix::skin
