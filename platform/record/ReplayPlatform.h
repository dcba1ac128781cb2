#pragma once
// The platform a recording plays back: device exchanges from ReplayDeviceIo, the device
// database from the recorded lists and the header's drive facts, volumes and power as
// recorded. Needs no privilege and no drive, so a run recorded anywhere replays anywhere.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/record/Recording.h"
#include "platform/record/ReplayDeviceIo.h"
#include "platform/sim/SimSleepInhibitor.h"

namespace cobaltix {

class ReplayPlatform : public Platform {
 public:
  // reportTo: where a mismatch is written as it happens (null for none).
  explicit ReplayPlatform(Recording recording, std::FILE* reportTo = nullptr);
  // Tells reportTo when the run ended before the recording did: that is a mismatch too.
  ~ReplayPlatform() override;
  ReplayPlatform(const ReplayPlatform&) = delete;
  ReplayPlatform& operator=(const ReplayPlatform&) = delete;

  IDeviceIo& Io() override { return m_io; }
  IDeviceDatabase& Database() override { return *m_database; }
  IVolumes& Volumes() override { return *m_volumes; }
  IPower& Power() override { return *m_power; }
  IClock& Clock() override { return *m_clock; }
  ISleepInhibitor& SleepInhibitor() override { return m_sleepInhibitor; }
  // Like the simulation: no real drive is involved.
  bool IsSimulated() const override { return true; }

  const Recording& GetRecording() const { return m_recording; }
  std::string Mismatch() const { return m_io.Mismatch(); }
  size_t Remaining() const { return m_io.Remaining(); }

 private:
  Recording m_recording;
  std::FILE* m_reportTo;
  ReplayDeviceIo m_io;
  std::unique_ptr<IDeviceDatabase> m_database;
  std::unique_ptr<IVolumes> m_volumes;
  std::unique_ptr<IPower> m_power;
  std::unique_ptr<IClock> m_clock;
  SimSleepInhibitor m_sleepInhibitor;
};

// The replay platform for COBALTIX_REPLAY, mismatches reported on stderr; null, and success,
// when the variable is not set. A recording that cannot be read or is malformed is refused:
// null, and the failure names the file, the line and the fault.
RecordResult CreateReplayPlatformFromEnvironment(std::unique_ptr<Platform>& replay);

}  // namespace cobaltix
