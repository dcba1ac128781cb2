#pragma once
// The control endpoint (ep0) of the FunctionFS function: it takes the interface's
// descriptors (mass storage, SCSI transparent command set, Bulk-Only Transport; one bulk
// IN and one bulk OUT endpoint at full and high speed) and its strings, and then answers
// the class requests the host sends to the interface: GET MAX LUN (one unit) and the
// Bulk-Only Mass Storage Reset. Anything else is stalled.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cobaltix::usbdrive {

class FunctionFsControl {
 public:
  FunctionFsControl() = default;
  // Takes over an ep0 that is already set up (a test gives one end of a socket pair).
  explicit FunctionFsControl(int ep0) : m_ep0(ep0) {}
  ~FunctionFsControl();
  FunctionFsControl(const FunctionFsControl&) = delete;
  FunctionFsControl& operator=(const FunctionFsControl&) = delete;

  // Opens ep0 below the mounted FunctionFS and writes descriptors and strings.
  bool Open(const std::string& mountPoint, std::string* error);
  void Close();
  // Answers control requests until stop is set (a signal ends a blocked read) or ep0
  // fails or ends; onReset runs for each Bulk-Only Mass Storage Reset, before it is
  // acknowledged.
  void Serve(const std::atomic<bool>& stop, const std::function<void()>& onReset);

  // The blocks written to ep0; the strings block is exactly as long as its strings, since
  // FunctionFS refuses one with anything after the last string.
  static std::vector<uint8_t> DescriptorBlock();
  static std::vector<uint8_t> StringBlock();

 private:
  int m_ep0 = -1;
};

}  // namespace cobaltix::usbdrive
