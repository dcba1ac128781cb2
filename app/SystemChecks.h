#pragma once
// The preconditions start-up checks before the wizard runs: kernel version,
// administrator rights and whether the session is a remote one.
#include <string>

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
// The device commands need CAP_SYS_RAWIO: effective user id 0. The simulated drive layer
// touches no device and needs no privilege.
bool IsAdministrator(bool simulated);
// A session reached over SSH counts as remote.
bool IsRemoteSession();

}  // namespace cobaltix
