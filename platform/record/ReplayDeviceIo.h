#pragma once
// Answers the engine's device exchanges from a recording. Every open and command block
// must be the next one recorded (data sent to the drive compared by SHA-256); the first
// that differs ends with a failed request, and Mismatch() then tells which exchange it was
// and shows the expected and the actual block side by side. Queries about an open handle
// are answered from what the recording saw when it was opened.
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/IDeviceIo.h"
#include "platform/record/Recording.h"

namespace cobaltix {

class ReplayDeviceIo : public IDeviceIo {
 public:
  // The error a mismatched exchange fails with.
  static constexpr int kMismatchError = EPROTO;

  // reportTo: where a mismatch is also written as it happens (stderr for the programs);
  // null for none.
  explicit ReplayDeviceIo(const Recording& recording, std::FILE* reportTo = nullptr);

  Handle Open(const std::string& path, int* error) override;
  void Close(Handle handle) override;
  bool IsUsbBus(Handle handle) override;
  ScsiResult SendScsi(Handle handle, ScsiRequest& request) override;
  bool GetMediaType(Handle handle, uint32_t* mediaType) override;
  bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) override;
  bool GetRemovableMedia(Handle handle, bool* removable) override;
  bool GetDiskSeq(Handle handle, uint64_t* diskSeq) override;

  // Empty while every exchange matched.
  std::string Mismatch() const;
  // Recorded opens and command blocks not asked for yet.
  size_t Remaining() const;

 private:
  // The next recorded open or command block, closes skipped; null at the end.
  const RecordedLine* NextLocked();
  void FailLocked(const RecordedLine* expected, const std::string& expectedText, const std::string& actualText);
  const json::Value* OpenLineOf(Handle handle) const;

  const Recording& m_recording;
  std::FILE* m_reportTo;
  mutable std::mutex m_mutex;
  size_t m_cursor = 0;
  int m_exchange = 0;
  std::map<Handle, const RecordedLine*> m_handles;
  Handle m_nextHandle = 1000;
  std::string m_mismatch;
};

}  // namespace cobaltix
