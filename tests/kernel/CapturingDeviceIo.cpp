#include "tests/kernel/CapturingDeviceIo.h"

namespace cobaltix::test {

ScsiResult CapturingDeviceIo::SendScsi(Handle handle, ScsiRequest& request) {
  const ScsiResult result = m_inner.SendScsi(handle, request);
  CapturedCommand command;
  command.cdb.assign(request.cdb, request.cdb + request.cdbLength);
  command.result = result;
  command.sense.assign(request.sense, request.sense + result.senseLength);
  m_commands.push_back(std::move(command));
  return result;
}

}  // namespace cobaltix::test
