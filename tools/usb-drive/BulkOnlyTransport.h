#pragma once
// USB mass-storage Bulk-Only Transport on the device side: a 31-byte Command Block Wrapper
// from the host, the data phase, a 13-byte Command Status Wrapper back. What the host
// announces in the wrapper is held against what the command moves (the thirteen cases of
// the USB mass-storage class): the data move when both agree or the host allows more, a
// mismatch of direction or a host that allows less is a phase error, and whatever the
// device moved less than the host allowed ends with a halt of that endpoint. A wrapper
// that is not valid or not meaningful halts both endpoints until the host resets the
// interface (Bulk-Only Mass Storage Reset), as the host's reset recovery expects.
#include <atomic>
#include <cstdint>
#include <vector>

#include "CommandLogFile.h"
#include "IBulkEndpoints.h"
#include "ScsiTarget.h"

namespace cobaltix::usbdrive {

// Wrapper layouts (little-endian fields).
inline constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC"
inline constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"
inline constexpr size_t kCbwSize = 31;
inline constexpr size_t kCswSize = 13;
inline constexpr uint8_t kCbwFlagIn = 0x80;
inline constexpr uint8_t kCswPassed = 0x00;
inline constexpr uint8_t kCswFailed = 0x01;
inline constexpr uint8_t kCswPhaseError = 0x02;

class BulkOnlyTransport {
 public:
  enum class Step : uint8_t {
    kServed,          // a command ran (or failed) and its status went back
    kRefused,         // an invalid wrapper: both endpoints halted until a reset
    kEndpointFailed,  // an endpoint failed; errno tells why
    kAbandoned,       // the host reset the interface meanwhile: nothing more sent for it
  };

  // log may be null.
  BulkOnlyTransport(IBulkEndpoints& endpoints, ScsiTarget& target, CommandLogFile* log);

  // Receives one wrapper, runs its command and sends its status.
  Step ServeOne();
  // The host's Bulk-Only Mass Storage Reset (a class request on the control endpoint,
  // answered on another thread): wrappers are accepted again, and the command in progress
  // sends nothing more (its caller also interrupts a transfer that is blocked).
  void Reset() {
    m_awaitingReset = false;
    ++m_resets;
  }
  bool AwaitingReset() const { return m_awaitingReset; }

 private:
  Step SendStatus(uint32_t tag, uint32_t residue, uint8_t status);
  Step Refuse();

  IBulkEndpoints& m_endpoints;
  ScsiTarget& m_target;
  CommandLogFile* m_log;
  std::atomic<bool> m_awaitingReset{false};
  std::atomic<uint64_t> m_resets{0};
  std::vector<uint8_t> m_buffer;
};

}  // namespace cobaltix::usbdrive
