/*
 * Draws a button from one strip image. SetKind looks up size, fill and caption options, then hands
 * over to SetImage, which loads the strip and records the frame geometry. At each paint
 * CurrentFrame gathers the live state for SelectFrame, and PaintFace adds caption and focus cue,
 * either over the composed frame or, with no strip loaded, directly on the widget. A plain Enter
 * is turned into a click after the base class has seen the key.
 */
#include "ui/skin/CImageButton.h"

#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

#include "ui/skin/SkinIds.h"
#include "ui/skin/SkinPaint.h"

namespace cobaltix::skin {

int CImageButton::SelectFrame(const FrameState& s) {
  int index = kFrameNormal;
  if (!s.enabled) {
    index = kFrameDisabled;
  } else {
    if (s.hover) index = kFrameHover;
    if (s.pushed) index = kFramePressed;
  }
  if (index >= s.frameCount) index = kFrameNormal;
  // Placed after the range check, so the swap from 4 to 3 happens only when the strip holds the
  // disabled frame.
  if (s.selectedWhenDisabled && index == kFrameDisabled) index = kFrameFocus;
  // Runs last on purpose: a focused caption button glows even where the steps above chose
  // otherwise, but hover and press still show.
  if (s.captionFocus && s.focus) {
    index = kFrameFocus;
    if (s.hover) index = kFrameHover;
    if (s.pushed) index = kFramePressed;
  }
  return index;
}

// A caption-focus button with empty text still gets the rectangle: focus true, captionFocus true
// and hasCaption false give true.
bool CImageButton::ShowsFocusRect(bool focus, bool captionFocus, bool hasCaption) {
  return focus && !(captionFocus && hasCaption);
}

CImageButton::CImageButton(QWidget* parent) : SkinButton(parent) {}

CImageButton::~CImageButton() = default;

bool CImageButton::SetImage(int id, int frameWidth, int frameHeight) {
  m_png.Free();
  // Cleared before anything can fail, so a failed load leaves zero frames and no stale geometry
  // from the previous strip.
  m_nFrameCount = m_nFrameWidth = m_nFrameHeight = 0;
  m_nImageId = static_cast<std::uint16_t>(id);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  if (!m_png.Load(id) || frameWidth <= 0 || frameHeight <= 0) {
    m_png.Free();
    update();
    return false;
  }
  m_nFrameWidth = frameWidth;
  m_nFrameHeight = frameHeight;
  // A strip 400 pixels wide with 123-pixel frames holds 400 / 123 = 3 whole frames, and
  // SelectFrame then sends the disabled frame 4 back to 0.
  m_nFrameCount = std::min(kStripFrames, m_png.FrameCount(frameWidth));
  // The face covers the whole button, so nothing beneath needs painting first.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  resize(frameWidth, frameHeight);
  updateGeometry();
  update();
  return true;
}

namespace {

struct KindRecipe {
  int defaultImage;  // 0: the owner names the strip
  int width;
  int height;
  std::uint32_t fill;
  bool caption;
  bool captionFocus;
};

KindRecipe RecipeOf(CImageButton::Kind kind) {
  switch (kind) {
    case CImageButton::Kind::Header:
      return {0, kHeaderButtonSize, kHeaderButtonSize, kClrHeader, false, false};
    case CImageButton::Kind::Footer:
      return {0, kFooterButtonWidth, kFooterButtonHeight, kClrHeader, false, false};
    case CImageButton::Kind::Tab:
      return {kImgTabButton, kTabButtonWidth, kTabButtonHeight, kClrBody, true, false};
    case CImageButton::Kind::Push:
      return {kImgPushButton, kPushButtonWidth, kPushButtonHeight, kClrBody, false, true};
  }
  return {};
}

}  // namespace

bool CImageButton::SetKind(Kind kind, int imageId) {
  const KindRecipe recipe = RecipeOf(kind);
  // RecipeOf returns an all-zero recipe for a value outside the enum; the width of 0 reveals that
  // before any setting is touched.
  if (recipe.width == 0) return false;
  m_clrBack = recipe.fill;
  m_bCaption = recipe.caption;
  m_bCaptionFocus = recipe.captionFocus;
  // The kind's size first: a strip that fails to load leaves the layout as designed.
  resize(recipe.width, recipe.height);
  return SetImage(imageId != 0 ? imageId : recipe.defaultImage, recipe.width, recipe.height);
}

int CImageButton::CurrentFrame() const {
  FrameState state;
  state.enabled = isEnabled();
  state.hover = IsHover();
  state.pushed = isDown();
  state.focus = hasFocus();
  state.captionFocus = m_bCaptionFocus;
  state.selectedWhenDisabled = m_bSelectedWhenDisabled;
  state.frameCount = m_nFrameCount;
  return SelectFrame(state);
}

QSize CImageButton::sizeHint() const {
  // Without a strip the frame sizes are 0, so the present size serves as the hint instead.
  if (m_png.IsLoaded()) return QSize(m_nFrameWidth, m_nFrameHeight);
  return size();
}

void CImageButton::PaintFace(QPainter& painter, int frame) const {
  const QString caption = text();
  const bool captioned = (m_bCaptionFocus || m_bCaption) && !caption.isEmpty();
  if (captioned) {
    painter.setFont(font());
    painter.setPen(QColor(frame == kFrameDisabled ? kClrTextDisabled : kClrText));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, caption);
  }
  if (ShowsFocusRect(ShowsFocusCue(), m_bCaptionFocus, !caption.isEmpty())) {
    DrawFocusRect(painter, rect());
  }
}

void CImageButton::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  SkinButton::keyPressEvent(event);
  // Auto-repeat is ignored so that holding the key clicks once. accept() stops the key from
  // travelling on to a parent, where a dialog would press its default button.
  if (enter && mods == Qt::NoModifier && !event->isAutoRepeat()) {
    event->accept();
    click();
  }
}

void CImageButton::paintEvent(QPaintEvent*) {
  const int frame = CurrentFrame();
  if (!m_png.IsLoaded()) {
    // No face: caption and focus cue straight onto whatever lies beneath.
    QPainter painter(this);
    PaintFace(painter, frame);
    return;
  }
  // Fill, frame, caption and focus cue are composed off-screen and appear as one step.
  QImage buffer(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
  // Lets the painting below use logical coordinates: a 103 x 55 button at ratio 2 has a buffer of
  // 206 x 110 pixels.
  buffer.setDevicePixelRatio(devicePixelRatio());
  buffer.fill(QColor(m_clrBack));
  {
    QPainter off(&buffer);
    m_png.DrawFrame(off, 0, 0, frame, m_nFrameWidth, m_nFrameHeight);
    PaintFace(off, frame);
  }
  QPainter painter(this);
  painter.drawImage(0, 0, buffer);
}

}  // namespace cobaltix::skin
