/*
 * Chooses a platform from environment variables in a fixed order: replay, then simulation, then
 * Linux. The choice is then wrapped for recording unless it is a replay, and a refusal travels
 * back as a result with its detail text. A variable that is set but empty counts as unset
 * throughout.
 */
#include "platform/factory/PlatformFactory.h"

#include <cstdio>
#include <cstdlib>

#include "platform/factory/BorrowedPlatform.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/record/RecordFormat.h"
#include "platform/record/RecordingPlatform.h"
#include "platform/record/ReplayPlatform.h"
#include "platform/sim/SimPlatformFactory.h"

namespace cobaltix {

namespace {
constexpr char kSimulationVariable[] = "COBALTIX_SIMULATION";
}  // namespace

RecordResult CreatePlatformFromEnvironment(std::unique_ptr<Platform>& platform) {
  const RecordResult chosen = ChoosePlatformFromEnvironment(platform);
  // A replay answers from its recording alone; recording it again would only copy it.
  if (chosen.Succeeded() && !ReplayByEnvironment()) platform = WrapForRecordingFromEnvironment(std::move(platform));
  return chosen;
}

RecordResult ChoosePlatformFromEnvironment(std::unique_ptr<Platform>& platform) {
  const RecordResult replay = CreateReplayPlatformFromEnvironment(platform);
  // A refused replay stops here and never falls through to real drives; success with platform
  // still null moves on to the next choice.
  if (replay.Failed() || platform) return replay;
  const char* simulation = std::getenv(kSimulationVariable);
  if (simulation != nullptr && *simulation != '\0') {
    platform = CreateSimulatedPlatform(simulation);
  } else {
    platform = CreateLinuxPlatform();
  }
  return status::kSuccess;
}

std::unique_ptr<Platform> CreatePlatformOrTellWhy() {
  std::unique_ptr<Platform> platform;
  if (const RecordResult chosen = CreatePlatformFromEnvironment(platform); chosen.Failed()) {
    std::fprintf(stderr, "cobaltix: %s\n", chosen.detail().c_str());
    std::fflush(stderr);
  }
  return platform;
}

bool ReplayByEnvironment() {
  const char* value = std::getenv(record::kReplayVariable);
  return value != nullptr && *value != '\0';
}

bool SimulatedByEnvironment() {
  for (const char* name : {record::kReplayVariable, kSimulationVariable}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

RecordResult MakeRecorder(Platform& inner, int fd, bool keepSerial, std::unique_ptr<Platform>& recording) {
  // Cleared first, so a refused descriptor leaves no earlier recorder behind in the caller's
  // pointer.
  recording.reset();
  std::unique_ptr<RecordingFile> file;
  const RecordResult made = RecordingFile::FromDescriptor(fd, file);
  if (made.Failed()) return made;
  // The recorder owns only the borrowing wrapper, so destroying it ends the recording and leaves
  // inner alive.
  recording =
      std::make_unique<RecordingPlatform>(std::make_unique<BorrowedPlatform>(inner), std::move(file), keepSerial);
  return status::kSuccess;
}

}  // namespace cobaltix
