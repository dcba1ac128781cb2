#pragma once
// The form of what callers hand the service, checked before polkit is asked: a message
// waiting for its check keeps its arguments, so nothing larger or other than a step can
// take is let wait. Each check says why an argument is refused (empty when it is fine).
#include <cstdint>
#include <string>
#include <string_view>

namespace cobaltix {

// A drive id as the service lists it (DriveIdOf).
std::string DriveIdProblem(std::string_view id);
// An image digest as CheckDrive gives it: SHA-256 in hexadecimal.
std::string ImageDigestProblem(std::string_view sha256);
// A device path for IdentifyDisk: absolute, no longer than the engine keeps a path.
std::string DevicePathProblem(std::string_view path);
// A descriptor for a recording: a regular file open for writing (a FIFO or a socket could
// stall the service, a folder or a read-only file takes no lines).
std::string RecordingFileProblem(int fd);
// The installer and its signature for StartInstaller: regular files open for reading, no
// larger than maxBytes (a socket, FIFO or device could be read without end; a size checked
// here is checked again while copying, since a file can grow).
std::string InstallerFileProblem(int fd, uint64_t maxBytes);

}  // namespace cobaltix
