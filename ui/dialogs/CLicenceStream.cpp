/*
 * Copies the next piece of the attached bytes and advances the read position, so repeated calls
 * walk to the end.
 */
#include "ui/dialogs/CLicenceStream.h"

#include <algorithm>
#include <cstring>

namespace cobaltix {

uint32_t CLicenceStream::Read(uint8_t* buffer, uint32_t count) {
  if (m_pData == nullptr || buffer == nullptr || m_dwRead >= m_dwTotal) return 0;
  // The guard above keeps m_dwRead below m_dwTotal, so the subtraction cannot wrap.
  const uint32_t n = std::min(count, m_dwTotal - m_dwRead);
  std::memcpy(buffer, m_pData + m_dwRead, n);
  m_dwRead += n;
  return n;
}

}  // namespace cobaltix
