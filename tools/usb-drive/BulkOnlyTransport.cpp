#include "BulkOnlyTransport.h"

#include <algorithm>
#include <cstring>

namespace cobaltix::usbdrive {
namespace {

// A wrapper arrives as one short packet; the read takes a whole high-speed packet so that
// a longer one is seen as such rather than overflowing.
constexpr size_t kWrapperReceiveSize = 512;
constexpr size_t kMaxCdbLength = 16;
constexpr uint8_t kCbwFlagsReserved = 0x7F;
// Larger than any transfer a host sends in one command.
constexpr uint32_t kMaxDataLength = 64u << 20;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

BulkOnlyTransport::BulkOnlyTransport(IBulkEndpoints& endpoints, ScsiTarget& target, CommandLogFile* log)
    : m_endpoints(endpoints), m_target(target), m_log(log) {}

BulkOnlyTransport::Step BulkOnlyTransport::SendStatus(uint32_t tag, uint32_t residue, uint8_t status) {
  uint8_t csw[kCswSize] = {};
  PutLe32(csw, kCswSignature);
  PutLe32(csw + 4, tag);
  PutLe32(csw + 8, residue);
  csw[12] = status;
  return m_endpoints.Send(csw, sizeof csw) ? Step::kServed : Step::kEndpointFailed;
}

BulkOnlyTransport::Step BulkOnlyTransport::Refuse() {
  m_awaitingReset = true;
  if (!m_endpoints.HaltIn() || !m_endpoints.HaltOut()) return Step::kEndpointFailed;
  return Step::kRefused;
}

BulkOnlyTransport::Step BulkOnlyTransport::ServeOne() {
  uint8_t cbw[kWrapperReceiveSize];
  size_t received = 0;
  if (!m_endpoints.Receive(cbw, sizeof cbw, &received)) return Step::kEndpointFailed;
  const uint64_t resets = m_resets;
  // After a reset the host expects nothing more of the command it gave up on.
  auto abandoned = [&] { return m_resets != resets; };
  // Until the reset, nothing the host sends is a command.
  if (m_awaitingReset) return Refuse();
  if (received != kCbwSize || Le32(cbw) != kCbwSignature) return Refuse();
  const uint32_t tag = Le32(cbw + 4);
  const uint32_t hostLength = Le32(cbw + 8);
  const uint8_t flags = cbw[12];
  const uint8_t lun = cbw[13] & 0x0F;
  const size_t cdbLength = cbw[14] & 0x1F;
  // Not meaningful: reserved bits, a unit this drive does not have, a block of no length.
  if ((flags & kCbwFlagsReserved) != 0 || (cbw[13] & 0xF0) != 0 || lun != 0 || (cbw[14] & 0xE0) != 0 ||
      cdbLength == 0 || cdbLength > kMaxCdbLength || hostLength > kMaxDataLength) {
    return Refuse();
  }
  const std::span<const uint8_t> cdb(cbw + 15, cdbLength);
  if (m_log != nullptr) m_log->Record(cdb, hostLength);

  const DataPhase host{
      hostLength == 0 ? DataDirection::None : ((flags & kCbwFlagIn) != 0 ? DataDirection::In : DataDirection::Out),
      hostLength};
  const DataPhase device = m_target.Prepare(cdb, host);
  const bool directionsClash = device.direction != DataDirection::None && host.direction != DataDirection::None &&
                               device.direction != host.direction;
  if (directionsClash || device.length > host.length) {
    // Phase error: the command is not run. What the host expects to move is stopped by a
    // halt of its endpoint; the host's reset recovery follows the status.
    if (host.direction == DataDirection::In && !m_endpoints.HaltIn()) return Step::kEndpointFailed;
    if (host.direction == DataDirection::Out && !m_endpoints.HaltOut()) return Step::kEndpointFailed;
    return SendStatus(tag, host.length, kCswPhaseError);
  }

  m_buffer.resize(device.length);
  // moved: what crossed the bus; processed: what the command took or gave (the residue).
  uint32_t moved = 0;
  uint32_t processed = 0;
  CommandStatus status;
  if (device.direction == DataDirection::Out) {
    while (moved < device.length) {
      const size_t wanted = device.length - moved;
      size_t n = 0;
      if (!m_endpoints.Receive(m_buffer.data() + moved, wanted, &n)) return Step::kEndpointFailed;
      moved += static_cast<uint32_t>(n);
      if (n < wanted) break;  // a short packet ended the host's transfer
    }
    if (moved != device.length) {
      // The host ended its data early although it announced more: it broke the phase.
      return SendStatus(tag, host.length - moved, kCswPhaseError);
    }
    if (abandoned()) return Step::kAbandoned;
    status = m_target.Execute(cdb, device, m_buffer.data(), &processed);
  } else {
    status = m_target.Execute(cdb, device, m_buffer.data(), &processed);
    moved = std::min(processed, device.length);
    processed = moved;
    if (abandoned()) return Step::kAbandoned;
    if (moved != 0 && !m_endpoints.Send(m_buffer.data(), moved)) return Step::kEndpointFailed;
  }
  if (abandoned()) return Step::kAbandoned;
  if (moved < host.length) {
    // Less moved than the host allowed: the halt tells it the data phase is over.
    if (host.direction == DataDirection::In && !m_endpoints.HaltIn()) return Step::kEndpointFailed;
    if (host.direction == DataDirection::Out && !m_endpoints.HaltOut()) return Step::kEndpointFailed;
  }
  const uint32_t residue = host.length - std::min(processed, host.length);
  return SendStatus(tag, residue, status == CommandStatus::Good ? kCswPassed : kCswFailed);
}

}  // namespace cobaltix::usbdrive
