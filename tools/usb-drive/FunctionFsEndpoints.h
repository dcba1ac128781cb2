#pragma once
// The bulk endpoints of a FunctionFS function (ep1 IN, ep2 OUT, in the order the
// descriptors name them). A blocked transfer ends with EINTR when the thread gets a signal,
// which is how the program stops or aborts one; FunctionFS halts an endpoint when it is
// driven the wrong way (a read on IN, a write on OUT).
#include <string>

#include "IBulkEndpoints.h"

namespace cobaltix::usbdrive {

class FunctionFsEndpoints : public IBulkEndpoints {
 public:
  FunctionFsEndpoints() = default;
  ~FunctionFsEndpoints() override;
  FunctionFsEndpoints(const FunctionFsEndpoints&) = delete;
  FunctionFsEndpoints& operator=(const FunctionFsEndpoints&) = delete;

  // Opens the endpoint files below the mounted FunctionFS; false with error set.
  bool Open(const std::string& mountPoint, std::string* error);
  void Close();

  bool Receive(uint8_t* data, size_t length, size_t* received) override;
  bool Send(const uint8_t* data, size_t length) override;
  bool HaltIn() override;
  bool HaltOut() override;

 private:
  static bool Halt(int fd, bool in);

  int m_in = -1;
  int m_out = -1;
};

}  // namespace cobaltix::usbdrive
