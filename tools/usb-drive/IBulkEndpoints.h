#pragma once
// The two bulk endpoints of a Bulk-Only mass-storage interface, seen from the device: OUT
// brings command blocks and data from the host, IN takes data and status to it. FunctionFS
// gives the real ones; a test gives a scripted host.
#include <cstddef>
#include <cstdint>

namespace cobaltix::usbdrive {

class IBulkEndpoints {
 public:
  virtual ~IBulkEndpoints() = default;
  // One transfer from the host of at most length bytes; it ends early at a short packet.
  // False when the endpoint failed (unbound, reset, interrupted); errno tells why.
  virtual bool Receive(uint8_t* data, size_t length, size_t* received) = 0;
  // One transfer to the host; returns once the host has taken it.
  virtual bool Send(const uint8_t* data, size_t length) = 0;
  // Halts an endpoint: the host's next transaction on it sees STALL until it clears the halt.
  virtual bool HaltIn() = 0;
  virtual bool HaltOut() = 0;
};

}  // namespace cobaltix::usbdrive
