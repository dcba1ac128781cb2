#pragma once
// What the skin's owner-drawn buttons share: the pointer hover (entered on a move over the
// control, dropped when the pointer leaves or is taken by a popup, a modal window or a
// window over the control) and the keyboard focus cue (the dotted rectangle shows only once
// the keyboard is used). Each kind decides its own frame and paints itself.
#include <QAbstractButton>
#include <QRect>

#include "ui/skin/HoverWatch.h"

namespace cobaltix::skin {

class SkinButton : public QAbstractButton {
  Q_OBJECT

 public:
  ~SkinButton() override;
  Q_DISABLE_COPY_MOVE(SkinButton)

  bool IsHover() const { return m_hover; }

 protected:
  explicit SkinButton(QWidget* parent = nullptr);

  // What a pointer move that changes the hover repaints: the whole control unless a kind
  // shows the hover in a part of it.
  virtual QRect HoverArea() const { return rect(); }
  // Set on focus-in, cleared on focus-out, as the events arrived.
  bool HasFocusFlag() const { return m_focused; }
  // The control has the focus and the dotted focus rectangle may show: the focus came from
  // the keyboard, or a key was used since it came with the pointer or the window.
  bool ShowsFocusCue() const { return hasFocus() && !m_hideFocusCue; }

  bool event(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void DropHover();

  bool m_hover = false;
  bool m_focused = false;
  // The focus did not come from the keyboard (a click, the window's activation, a closing
  // popup): the dotted focus rectangle stays hidden until a key is used, as desktop toolkits do
  // for mouse users.
  bool m_hideFocusCue = false;
  HoverWatch m_hoverWatch;
};

}  // namespace cobaltix::skin
