#pragma once
// The skin's push button: its face is a five-frame PNG strip; the frame follows the button's
// state, is painted off-screen over a fill colour, and the caption (the button's text, in the
// font its owner gives it) may be printed over it. Clicks arrive as QAbstractButton::clicked.
#include <cstdint>

#include "ui/skin/CResourcePng.h"
#include "ui/skin/SkinButton.h"
#include "ui/skin/SkinColors.h"

namespace cobaltix::skin {

class CImageButton : public SkinButton {
  Q_OBJECT

 public:
  // What the frame depends on at a paint.
  struct FrameState {
    bool enabled = true;
    bool hover = false;
    bool pushed = false;
    bool focus = false;
    bool captionFocus = false;          // m_bCaptionFocus
    bool selectedWhenDisabled = false;  // m_bSelectedWhenDisabled
    int frameCount = 0;                 // frames loaded; 0 without a face
  };
  // The strip frame to draw: disabled 4 (3 when shown as selected), else pressed 2 over hover 1
  // over normal 0; a caption-focus button with the focus glows (3) unless hovered or pressed.
  // A frame the strip does not hold falls back to 0.
  static int SelectFrame(const FrameState& state);
  // Whether a focused button shows the dotted focus rectangle: not when the glow frame shows the
  // focus instead (caption-focus buttons with a caption).
  static bool ShowsFocusRect(bool focus, bool captionFocus, bool hasCaption);

  // The kinds of button the skin uses, each with its strip size, fill and caption option:
  //   Header: 36 x 36 on the black header (information 9006, close 9007), no caption;
  //   Footer: 103 x 55 on the black footer (9005, 9003 or 9004), no caption;
  //   Tab:    strip 9008, 162 x 47 on the body, caption with a focus rectangle (m_bCaption);
  //   Push:   strip 9009, 123 x 52 on the body, caption with the glow as focus (m_bCaptionFocus).
  enum class Kind { Header, Footer, Tab, Push };

  explicit CImageButton(QWidget* parent = nullptr);
  ~CImageButton() override;
  Q_DISABLE_COPY_MOVE(CImageButton)

  // Loads strip `id` of frames frameWidth x frameHeight and resizes the button to one frame,
  // keeping its position. A missing strip leaves the button faceless at its size (false).
  bool SetImage(int id, int frameWidth, int frameHeight);

  // Sets fill, caption option and size of `kind`, then its strip: `imageId`, or for Tab and
  // Push their one strip when imageId is 0. A strip that does not load leaves the button
  // faceless at the kind's size (false). The selected-when-disabled option stays as the owner
  // set it.
  bool SetKind(Kind kind, int imageId = 0);

  int ImageId() const { return m_nImageId; }
  int FrameCount() const { return m_nFrameCount; }
  // The frame the next paint draws.
  int CurrentFrame() const;
  QSize sizeHint() const override;

  // Settings, set by the owner before the first paint (call update() after a later change).
  std::uint32_t m_clrBack = 0;           // 0xRRGGBB fill under the frame
  bool m_bCaptionFocus = false;          // draw the caption; focus shown by the glow frame
  bool m_bCaption = false;               // draw the caption; focus shown by a focus rectangle
  bool m_bSelectedWhenDisabled = false;  // disabled shows the selected (glow) frame

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Enter presses the focused button as Space does, for people who use the keyboard alone.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void PaintFace(QPainter& painter, int frame) const;

  CResourcePng m_png;
  int m_nFrameCount = 0;
  int m_nFrameWidth = 0;
  int m_nFrameHeight = 0;
  std::uint16_t m_nImageId = 0;
};

}  // namespace cobaltix::skin
