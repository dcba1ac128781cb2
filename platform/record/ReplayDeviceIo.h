#pragma once
// Answers the engine's device exchanges from a recording, and keeps the order of every step
// the recording holds. Every open, command block and volume step (unmount, hold, release,
// change), and every power or device-database question the recording answers, must be the
// next one recorded (data sent to the drive compared by SHA-256, with the time-out); the
// first that differs ends with a failed request, and Mismatch() then tells which step it
// was and shows the expected and the actual side by side. Queries about an open handle are
// answered from what the recording saw when it was opened.
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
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

  // Whether the recording holds steps of this kind, so that they are matched in order. A
  // recording without lists or power lines leaves those to the header; one of format 1
  // says nothing of releases and changes.
  bool Holds(const std::string& kind) const;
  // Matches a step other than an open or a command block: the next recorded step must be of
  // this kind (and for a volume step, of this name). The recorded line, or null on a
  // mismatch (then reported) or after one.
  const json::Value* TakeStep(const std::string& kind, const std::string& name);

  // Empty while every step matched.
  std::string Mismatch() const;
  // Recorded steps not asked for yet.
  size_t Remaining() const;

 private:
  // The next recorded step that is matched, closes and drive facts skipped; null at the end.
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
  std::set<std::string> m_matched;  // the kinds matched in order
};

}  // namespace cobaltix
