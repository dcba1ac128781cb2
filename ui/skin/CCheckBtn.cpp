/*
 * Paints a check box off-screen from one of two strips and picks the frame from the control's
 * state at each paint. SetImage has to run first: it supplies the frame size, frame count and
 * colours that BoxRect, TextRect and paintEvent read. The owner changes m_bChecked directly and
 * repaints, so paintEvent also compares it with the last announced value and tells assistive
 * technology of a difference.
 */
#include "ui/skin/CCheckBtn.h"

#include <QAccessible>
#include <QPainter>
#include <mutex>

#include "ui/skin/AccessibleCheckBtn.h"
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
    // These two tests decide last, so hover replaces the focus frame and a press replaces both:
    // pushed, focus and hover together end at 2.
    if (s.hover) index = kFrameHover;
    if (s.pushed) index = kFramePressed;
  }
  // Also covers a control whose SetImage has not run: its count is 0, so every state gives frame
  // 0.
  if (index >= s.frameCount) index = kFrameNormal;
  return index;
}

CCheckBtn::CCheckBtn(QWidget* parent) : SkinButton(parent) {
  // Qt keeps one list of accessibility factories for the process; ours goes in once, before
  // the first box can be asked for.
  static std::once_flag factoryInstalled;
  std::call_once(factoryInstalled, [] { QAccessible::installFactory(&AccessibleCheckBtn::Create); });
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
  state.focus = HasFocusFlag() || hasFocus();
  state.hover = IsHover();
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
  if (m_announcedChecked != m_bChecked) {
    m_announcedChecked = m_bChecked;
    // The state passed on marks what changed, not its new value, which a screen reader asks for
    // itself. Two flips between paints leave both flags equal and announce nothing.
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }
  const int frame = CurrentFrame();
  QImage buffer(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
  buffer.setDevicePixelRatio(devicePixelRatio());
  // Needed because a new QImage holds undefined pixels and the opaque attribute stops Qt from
  // clearing the widget first.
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
    if (ShowsFocusCue()) DrawFocusRect(off, rect());
  }
  QPainter painter(this);
  painter.drawImage(0, 0, buffer);
}

}  // namespace cobaltix::skin
