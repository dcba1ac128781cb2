#pragma once
// One PNG of the skin, loaded by resource id, decoded once and kept while its window lives;
// drawn whole or one frame of a five-frame strip, alpha-blended over what the painter holds.
// On a high-density screen (a painter of device pixel ratio above 1) the same part is drawn
// from the skin's twice-as-fine picture of the id, where there is one, at the same place and
// size; sizes and frames are always those of the designed picture.
#include <QImage>
#include <memory>

#include "ui/skin/MemoryStream.h"

class QPainter;

namespace cobaltix::skin {

class CResourcePng {
 public:
  CResourcePng() = default;
  ~CResourcePng();
  CResourcePng(const CResourcePng&) = delete;
  CResourcePng& operator=(const CResourcePng&) = delete;

  // Frees what is held, then loads image `id`. A missing id or undecodable data leaves an empty
  // holder (false); drawing an empty holder does nothing.
  bool Load(int id);
  // Drops the image and its stream; harmless on an empty holder.
  void Free();

  // Draws the source rectangle (srcX, 0, srcWidth, srcHeight) unscaled with its corner at (x, y).
  void Draw(QPainter& painter, int x, int y, int srcX, int srcWidth, int srcHeight) const;
  // The whole image at (x, y).
  void Draw(QPainter& painter, int x, int y) const;
  // Frame `frame` of a strip whose frames are frameWidth x frameHeight.
  void DrawFrame(QPainter& painter, int x, int y, int frame, int frameWidth, int frameHeight) const;

  bool IsLoaded() const { return m_pBitmap != nullptr; }
  // 0 while nothing is loaded, so layouts that add them treat a missing image as 0 x 0.
  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  // Whole frames of frameWidth the image holds (0 when empty).
  int FrameCount(int frameWidth) const { return frameWidth > 0 ? m_nWidth / frameWidth : 0; }
  const QImage* Bitmap() const { return m_pBitmap.get(); }
  // The twice-as-fine picture, decoded on first use; null when the skin has none for the id.
  const QImage* FineBitmap() const;

  static constexpr int kFineRatio = 2;

 private:
  // The fine picture, when the painter draws onto a high-density device.
  const QImage* FineFor(const QPainter& painter) const;

  // The bitmap is dropped before the stream it was decoded from.
  std::unique_ptr<Private::MemoryStream> m_pStream;
  int m_nWidth = 0;
  int m_nHeight = 0;
  std::unique_ptr<QImage> m_pBitmap;
  // Most screens never need the fine picture: only its bytes are found at Load.
  mutable std::unique_ptr<Private::MemoryStream> m_fineStream;
  mutable std::unique_ptr<QImage> m_fine;
};

}  // namespace cobaltix::skin
