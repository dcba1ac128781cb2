/*
 * Holds one decoded picture and draws clipped parts of it. Load decodes the designed picture at
 * once but only finds the bytes of the fine one, which FineBitmap decodes when first asked, as a
 * paint on a high-density device does. The drawing calls all end in the clipping Draw, which picks
 * between the two pictures.
 */
#include "ui/skin/CResourcePng.h"

#include <QPainter>

#include "ui/skin/RcData.h"

namespace cobaltix::skin {

CResourcePng::~CResourcePng() { Free(); }

bool CResourcePng::Load(int id) {
  Free();
  if (LoadResourceStream(id, &m_pStream) != kS_Ok) return false;
  // Decoded straight from the resource bytes; premultiplied once so that paints are cheap.
  QImage decoded = QImage::fromData(m_pStream->Data(), static_cast<int>(m_pStream->Size()), "PNG");
  if (decoded.isNull()) {
    m_pStream.reset();
    return false;
  }
  m_pBitmap = std::make_unique<QImage>(decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  m_nWidth = m_pBitmap->width();
  m_nHeight = m_pBitmap->height();
  // A missing fine picture does not fail the load; painting then uses the designed one at every
  // density.
  if (LoadResourceStream(id, kFineRatio, &m_fineStream) != kS_Ok) m_fineStream.reset();
  return true;
}

const QImage* CResourcePng::FineBitmap() const {
  if (m_fine == nullptr && m_fineStream != nullptr) {
    QImage decoded = QImage::fromData(m_fineStream->Data(), static_cast<int>(m_fineStream->Size()), "PNG");
    // A fine picture that is not exactly twice the designed one would misplace every frame.
    if (decoded.size() != QSize(m_nWidth, m_nHeight) * kFineRatio) {
      // Dropping the bytes keeps later calls from decoding them again. Undecodable data ends here
      // too, since a null image measures 0 x 0.
      m_fineStream.reset();
      return nullptr;
    }
    m_fine = std::make_unique<QImage>(decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
  return m_fine.get();
}

const QImage* CResourcePng::FineFor(const QPainter& painter) const {
  const QPaintDevice* device = painter.device();
  if (device == nullptr || device->devicePixelRatio() <= 1.0) return nullptr;
  return FineBitmap();
}

void CResourcePng::Free() {
  m_fine.reset();
  m_fineStream.reset();
  m_pBitmap.reset();
  m_pStream.reset();
  m_nWidth = 0;
  m_nHeight = 0;
}

void CResourcePng::Draw(QPainter& painter, int x, int y, int srcX, int srcWidth, int srcHeight) const {
  if (!m_pBitmap) return;
  const QRect wanted(srcX, 0, srcWidth, srcHeight);
  const QRect source = wanted.intersected(m_pBitmap->rect());
  if (source.isEmpty()) return;
  // Shifts the target by what was clipped on the left: srcX -4 gives source.x() 0, so drawing
  // starts at x + 4.
  const QPoint at(x + source.x() - srcX, y);
  if (const QImage* fine = FineFor(painter)) {
    // The same part in twice the pixels, onto the same place and size.
    painter.drawImage(QRectF(at, source.size()), *fine,
                      QRectF(source.topLeft() * kFineRatio, source.size() * kFineRatio));
    return;
  }
  painter.drawImage(at, *m_pBitmap, source);
}

void CResourcePng::Draw(QPainter& painter, int x, int y) const { Draw(painter, x, y, 0, m_nWidth, m_nHeight); }

void CResourcePng::DrawFrame(QPainter& painter, int x, int y, int frame, int frameWidth, int frameHeight) const {
  // Frame 3 of a strip with 16-pixel frames starts at srcX 48.
  Draw(painter, x, y, frame * frameWidth, frameWidth, frameHeight);
}

}  // namespace cobaltix::skin
