#pragma once
// Writes every exchange with a drive to a recording and passes it on unchanged: opens and
// closes with the device's numbers, and each command block with what came back. Data sent
// to the drive are kept only as length and SHA-256 (a firmware image never lands in a
// recording); the serial number in IDENTIFY data is hashed unless keepSerial.
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/IDeviceDatabase.h"
#include "platform/IDeviceIo.h"
#include "platform/record/RecordingFile.h"

namespace cobaltix {

class RecordingDeviceIo : public IDeviceIo {
 public:
  // database tells the facts of a disk opened that the header does not describe yet.
  RecordingDeviceIo(IDeviceIo& inner, IDeviceDatabase& database, RecordingFile& file, bool keepSerial);

  // Disks whose facts are already in the recording (the header's drives).
  void MarkDescribed(const std::string& devicePath);

  Handle Open(const std::string& path, int* error) override;
  void Close(Handle handle) override;
  bool IsUsbBus(Handle handle) override { return m_inner.IsUsbBus(handle); }
  ScsiResult SendScsi(Handle handle, ScsiRequest& request) override;
  bool GetMediaType(Handle handle, uint32_t* mediaType) override { return m_inner.GetMediaType(handle, mediaType); }
  bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) override {
    return m_inner.GetDeviceNumber(handle, number);
  }
  bool GetRemovableMedia(Handle handle, bool* removable) override {
    return m_inner.GetRemovableMedia(handle, removable);
  }
  bool GetDiskSeq(Handle handle, uint64_t* diskSeq) override { return m_inner.GetDiskSeq(handle, diskSeq); }

 private:
  std::string PathOf(Handle handle);

  IDeviceIo& m_inner;
  IDeviceDatabase& m_database;
  RecordingFile& m_file;
  const bool m_keepSerial;
  std::mutex m_mutex;  // the update worker and the user-interface thread both send
  std::map<Handle, std::string> m_paths;
  std::map<Handle, json::Value> m_closeLines;  // the line a close writes: what the open saw
  std::set<std::string> m_described;
};

}  // namespace cobaltix
