#include "FunctionFsEndpoints.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cobaltix::usbdrive {

FunctionFsEndpoints::~FunctionFsEndpoints() { Close(); }

bool FunctionFsEndpoints::Open(const std::string& mountPoint, std::string* error) {
  m_in = ::open((mountPoint + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
  m_out = ::open((mountPoint + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
  if (m_in < 0 || m_out < 0) {
    *error = "cannot open the bulk endpoints in " + mountPoint + ": " + std::strerror(errno);
    Close();
    return false;
  }
  return true;
}

void FunctionFsEndpoints::Close() {
  if (m_in >= 0) ::close(m_in);
  if (m_out >= 0) ::close(m_out);
  m_in = m_out = -1;
}

bool FunctionFsEndpoints::Receive(uint8_t* data, size_t length, size_t* received) {
  const ssize_t n = ::read(m_out, data, length);
  if (n < 0) return false;
  *received = static_cast<size_t>(n);
  return true;
}

bool FunctionFsEndpoints::Send(const uint8_t* data, size_t length) {
  const ssize_t n = ::write(m_in, data, length);
  if (n < 0) return false;
  if (static_cast<size_t>(n) != length) {
    errno = EIO;
    return false;
  }
  return true;
}

// FunctionFS answers a halt it made with EBADMSG.
bool FunctionFsEndpoints::HaltIn() {
  uint8_t byte = 0;
  return ::read(m_in, &byte, 1) < 0 && errno == EBADMSG;
}

bool FunctionFsEndpoints::HaltOut() {
  const uint8_t byte = 0;
  return ::write(m_out, &byte, 1) < 0 && errno == EBADMSG;
}

}  // namespace cobaltix::usbdrive
