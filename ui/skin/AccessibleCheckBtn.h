#pragma once
// What assistive technology sees of the skin's check box: a check box (not the push button
// Qt would make of a plain QAbstractButton), named by its caption, checked as its owner
// ticked it, with the toggle and press actions a screen reader offers.
#include <QAccessibleWidget>

class QObject;
class QString;

namespace cobaltix::skin {

class CCheckBtn;

class AccessibleCheckBtn : public QAccessibleWidget {
 public:
  explicit AccessibleCheckBtn(CCheckBtn* box);

  // Qt's accessibility factory: an interface for a CCheckBtn, null for anything else.
  static QAccessibleInterface* Create(const QString& className, QObject* object);

  QAccessible::State state() const override;
  QString text(QAccessible::Text kind) const override;
  QStringList actionNames() const override;
  void doAction(const QString& action) override;
  QStringList keyBindingsForAction(const QString& action) const override;

 private:
  CCheckBtn* Box() const;
};

}  // namespace cobaltix::skin
