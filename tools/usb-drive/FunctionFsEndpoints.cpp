#include "FunctionFsEndpoints.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace cobaltix::usbdrive {
namespace {

constexpr auto kHaltRetry = std::chrono::milliseconds(1);
// The host takes what waits in the FIFO within milliseconds; one that does not within
// this long is gone.
constexpr auto kHaltPatience = std::chrono::seconds(10);

}  // namespace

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

// FunctionFS answers a halt it made with EBADMSG. A controller refuses to halt an IN
// endpoint while data wait in it for the host (EAGAIN): dummy_hcd completes short IN
// transfers at once and keeps their bytes in a FIFO until the host reads them, so the
// halt is tried again until the host has taken them, as the kernel's own mass-storage
// gadget does.
bool FunctionFsEndpoints::Halt(int fd, bool in) {
  const auto deadline = std::chrono::steady_clock::now() + kHaltPatience;
  for (;;) {
    uint8_t byte = 0;
    const ssize_t n = in ? ::read(fd, &byte, 1) : ::write(fd, &byte, 1);
    if (n < 0 && errno == EBADMSG) return true;
    if (n >= 0 || errno != EAGAIN || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kHaltRetry);
  }
}

bool FunctionFsEndpoints::HaltIn() { return Halt(m_in, true); }
bool FunctionFsEndpoints::HaltOut() { return Halt(m_out, false); }

}  // namespace cobaltix::usbdrive
