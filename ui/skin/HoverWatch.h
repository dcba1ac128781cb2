#pragma once
// Tells a hovered control that the pointer was taken from it without a leave event reaching it:
// a popup menu or a modal window opened, or another window appeared over the pointer. Watches
// the application's events only while its control is hovered.
#include <QObject>
#include <QPoint>
#include <functional>

class QWidget;

namespace cobaltix::skin {

class HoverWatch : public QObject {
  Q_OBJECT

 public:
  // A member of `control`; not its QObject child, so it is destroyed once, as a member.
  HoverWatch(QWidget* control, std::function<void()> onLost);
  ~HoverWatch() override;
  Q_DISABLE_COPY_MOVE(HoverWatch)

  // The control is hovered with the pointer at `globalPos` (screen coordinates).
  void Start(const QPoint& globalPos);
  void Stop();
  bool IsWatching() const { return m_bWatching; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_pControl;
  std::function<void()> m_onLost;
  QPoint m_ptPointer;
  bool m_bWatching = false;
};

}  // namespace cobaltix::skin
