#pragma once
// The skin's check box: a 16 x 16 box from a five-frame strip (ticked or empty) followed by the
// caption. The control never ticks itself: its owner flips m_bChecked when it is clicked.
#include <cstdint>

#include "ui/skin/CResourcePng.h"
#include "ui/skin/SkinButton.h"

namespace cobaltix::skin {

class CCheckBtn : public SkinButton {
  Q_OBJECT

 public:
  struct FrameState {
    bool enabled = true;
    bool pushed = false;
    bool focus = false;
    bool hover = false;
    int frameCount = 0;
  };
  // Disabled 4; else pressed 2 over hover 1 over focus 3 over normal 0. A frame the strip does
  // not hold falls back to 0.
  static int SelectFrame(const FrameState& state);

  explicit CCheckBtn(QWidget* parent = nullptr);
  ~CCheckBtn() override;
  Q_DISABLE_COPY_MOVE(CCheckBtn)

  // Loads the empty (9011) and ticked (9010) box strips with frames of the given size and sets
  // the skin's colours. The control keeps its size.
  bool SetImage(int frameWidth, int frameHeight);

  int CurrentFrame() const;
  // Where the box is drawn, and the column a hover change repaints.
  QRect BoxRect() const;
  QRect BoxColumn() const;
  // Where the caption goes: right of the box and its margins.
  QRect TextRect() const;

  bool m_bChecked = false;  // ticked; flipped by the owner on clicked()
  std::uint32_t m_clrBack = 0;
  std::uint32_t m_clrText = 0;
  std::uint32_t m_clrTextDisabled = 0;

 protected:
  // The whole control is the hot area, but only the box shows it.
  QRect HoverArea() const override { return BoxColumn(); }
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_nFrameCount = 0;
  int m_nBoxMargin = 5;
  CResourcePng m_pngUnchecked;
  CResourcePng m_pngChecked;
  int m_nFrameWidth = 0;
  int m_nFrameHeight = 0;
  // The tick assistive technology was last told of: the owner flips m_bChecked and repaints,
  // so the paint is where a change becomes known.
  bool m_announcedChecked = false;
};

}  // namespace cobaltix::skin
