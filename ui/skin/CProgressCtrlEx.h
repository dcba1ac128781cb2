#pragma once
// The skin's progress bar: a 1-pixel white frame, a dark track and a flat cyan bar growing from
// the left. QProgressBar keeps the range and the position; this class only paints.
#include <QProgressBar>
#include <QRect>

namespace cobaltix::skin {

class CProgressCtrlEx : public QProgressBar {
  Q_OBJECT

 public:
  // The dark track: the client area inset by the 1-pixel frame.
  static QRect TrackRect(const QRect& client);
  // The cyan bar: the track inset by 3 more pixels, its width (inner width x (position - lower)) /
  // (upper - lower) in 32-bit integers truncated toward zero. Empty for an empty range; a
  // position outside the range counts as its nearer end.
  static QRect BarRect(const QRect& client, int lower, int upper, int position);

  explicit CProgressCtrlEx(QWidget* parent = nullptr);
  ~CProgressCtrlEx() override;
  Q_DISABLE_COPY_MOVE(CProgressCtrlEx)

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace cobaltix::skin
