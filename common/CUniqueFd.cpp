#include "common/CUniqueFd.h"

#include <unistd.h>

namespace cobaltix {

CUniqueFd::~CUniqueFd() { Reset(); }

CUniqueFd::CUniqueFd(CUniqueFd&& other) noexcept : m_fd(other.Release()) {}

CUniqueFd& CUniqueFd::operator=(CUniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int CUniqueFd::Release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

bool CUniqueFd::Close() {
  if (m_fd < 0) return true;
  // Linux frees the descriptor even when close() fails (EINTR included): never retry.
  return ::close(Release()) == 0;
}

void CUniqueFd::Reset(int fd) {
  if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
  m_fd = fd;
}

}  // namespace cobaltix
