#pragma once
// The stream-in source of the licence dialog: hands out the bytes of one resource, in place and
// in order, whatever chunk sizes the reader asks for. It does not own the bytes.
#include <cstdint>

namespace cobaltix {

class CLicenceStream {
 public:
  void Reset() {
    m_dwTotal = 0;
    m_dwRead = 0;
    m_pData = nullptr;
  }
  void Attach(const uint8_t* data, uint32_t size) {
    m_pData = data;
    m_dwTotal = data ? size : 0;
    m_dwRead = 0;
  }
  // Copies min(count, bytes left) bytes into buffer and returns that number; 0 once all were handed out.
  uint32_t Read(uint8_t* buffer, uint32_t count);

  uint32_t Total() const { return m_dwTotal; }
  uint32_t Position() const { return m_dwRead; }

 private:
  uint32_t m_dwTotal = 0;
  uint32_t m_dwRead = 0;
  const uint8_t* m_pData = nullptr;
};

}  // namespace cobaltix
