#pragma once
// A platform that records what the engine asks of another one: the device exchanges, the
// device database's lists, the volume steps and the power state, after a header with the
// program's version, the kernel and the facts of every USB disk present at the start.
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/record/RecordingDeviceIo.h"
#include "platform/record/RecordingFile.h"

namespace cobaltix {

class RecordingPlatform : public Platform {
 public:
  RecordingPlatform(std::unique_ptr<Platform> inner, std::unique_ptr<RecordingFile> file, bool keepSerial);
  ~RecordingPlatform() override;
  RecordingPlatform(const RecordingPlatform&) = delete;
  RecordingPlatform& operator=(const RecordingPlatform&) = delete;

  IDeviceIo& Io() override { return m_io; }
  IDeviceDatabase& Database() override { return *m_database; }
  IVolumes& Volumes() override { return *m_volumes; }
  IPower& Power() override { return *m_power; }
  IClock& Clock() override { return m_inner->Clock(); }
  ISleepInhibitor& SleepInhibitor() override { return m_inner->SleepInhibitor(); }
  bool IsSimulated() const override { return m_inner->IsSimulated(); }

  Platform& Inner() { return *m_inner; }
  const std::string& RecordingPath() const { return m_file->Path(); }

 private:
  void WriteHeader(bool keepSerial);

  std::unique_ptr<Platform> m_inner;
  std::unique_ptr<RecordingFile> m_file;
  RecordingDeviceIo m_io;
  std::unique_ptr<IDeviceDatabase> m_database;
  std::unique_ptr<IVolumes> m_volumes;
  std::unique_ptr<IPower> m_power;
};

// Wraps platform in a recorder when COBALTIX_RECORD names a file; a file that cannot be
// made is reported on stderr and the run goes on unrecorded.
std::unique_ptr<Platform> WrapForRecordingFromEnvironment(std::unique_ptr<Platform> platform);

}  // namespace cobaltix
