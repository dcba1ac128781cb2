#pragma once
// Where the running program lives, and the firmware folder the programs keep beside it.
#include <string>

namespace cobaltix {

inline constexpr char kFirmwareFolderName[] = "Firmware";

// The folder of the running executable (from /proc/self/exe), without a trailing slash;
// empty when the link cannot be read.
std::string ProgramFolder();
// ProgramFolder() + "/Firmware"; empty when the program's folder is unknown.
std::string DefaultFirmwareFolder();

}  // namespace cobaltix
