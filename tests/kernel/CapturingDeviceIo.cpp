/*
 * Appends finished SCSI requests and volume steps to one list, so their relative order can be read
 * back.
 */
#include "tests/kernel/CapturingDeviceIo.h"

namespace cobaltix::test {

ScsiResult CapturingDeviceIo::SendScsi(Handle handle, ScsiRequest& request) {
  const ScsiResult result = m_inner.SendScsi(handle, request);
  CapturedCommand command;
  command.cdb.assign(request.cdb, request.cdb + request.cdbLength);
  command.dataLength = request.dataLength;
  command.result = result;
  // Copied after the inner call, which supplies senseLength; the entry owns its bytes, so the
  // caller may reuse the request.
  command.sense.assign(request.sense, request.sense + result.senseLength);
  m_commands.push_back(std::move(command));
  return result;
}

void CapturingDeviceIo::NoteVolumeStep(const std::string& volume, const std::string& step) {
  CapturedCommand note;
  note.volume = volume;
  note.volumeStep = step;
  m_commands.push_back(std::move(note));
}

}  // namespace cobaltix::test
