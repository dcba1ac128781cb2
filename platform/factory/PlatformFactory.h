#pragma once
// Picks the platform a program runs on from its environment. It sits above the Linux,
// simulated and recording layers because it chooses between them; the engine below is
// handed the result and never names a layer.
#include <memory>

#include "common/Result.h"
#include "platform/Platform.h"

namespace cobaltix {

// How a program ends when the recording it was told to replay is refused: as when the file
// given to record to cannot be used.
inline constexpr int kExitRecordingRefused = 1;

// A replay of a recording when COBALTIX_REPLAY is set, else the simulated layer when
// COBALTIX_SIMULATION is set, else the Linux one; recorded when COBALTIX_RECORD names a file.
// Nothing is replayed from a recording the program cannot trust: a refused one leaves
// platform null and the failure says why (file, line, fault), before any step is taken.
RecordResult CreatePlatformFromEnvironment(std::unique_ptr<Platform>& platform);

// The same without the recording: for drive steps, which are handed their recording as a
// descriptor (InProcessDriveSteps::RecordInto) wherever they run.
RecordResult ChoosePlatformFromEnvironment(std::unique_ptr<Platform>& platform);

// The same for a front end: on a refused recording it says why on stderr ("cobaltix: ...")
// and returns null, and the program then ends with kExitRecordingRefused.
std::unique_ptr<Platform> CreatePlatformOrTellWhy();

// True when the environment names a replay or a simulation: the platform is then none of
// the real system's.
bool SimulatedByEnvironment();
// True when the environment names a replay.
bool ReplayByEnvironment();

// A recorder over inner (which stays its owner's and must outlive it) writing into fd, a
// regular file open for writing of which the recorder keeps a copy; recording stays empty
// when that is refused.
RecordResult MakeRecorder(Platform& inner, int fd, bool keepSerial, std::unique_ptr<Platform>& recording);

}  // namespace cobaltix
