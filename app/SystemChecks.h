#pragma once
// The preconditions start-up checks before the wizard runs: kernel version, the
// administrator test and whether the session is a remote one.
#include <string>

#include "service/IDriveSteps.h"

namespace cobaltix {

// The oldest kernel the device layer is written for.
inline constexpr int kMinKernelMajor = 3;
inline constexpr int kMinKernelMinor = 10;

// True for a kernel release string ("6.1.0-18-amd64") of 3.10 or later.
bool IsSupportedKernelRelease(const std::string& release);
// The running kernel, read with uname.
bool IsSupportedOS();
// Linux has no firewall that scopes an inbound rule to one program (and the program never
// listens), so the firewall modes have nothing to do.
bool IsFirewallOS();
// The administrator test for steps that run elsewhere: a first list of the drives is
// answered, and the system's policy does not refuse this user (a refusal, or no answer at
// all, fails the test; a busy answer passes, the drives are only taken for the moment).
bool DriveStepsAnswer(IDriveSteps& steps);
// A session reached over SSH counts as remote.
bool IsRemoteSession();

}  // namespace cobaltix
