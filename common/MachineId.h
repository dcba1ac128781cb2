#pragma once
// This machine's id for one purpose of the program, made the way
// sd_id128_get_machine_app_specific makes it: HMAC-SHA-256 of the purpose's own id keyed by
// /etc/machine-id, its first 16 bytes as a version 4 UUID. The same on every call on this
// machine; nothing about it tells the machine id or another purpose's id. Made here rather
// than through libsystemd, which the command line must start without.
#include <string>
#include <string_view>

namespace cobaltix {

inline constexpr char kMachineIdPath[] = "/etc/machine-id";

// appId: 32 hexadecimal digits. The id as 32 lower-case hexadecimal digits, or false with
// why (no machine id yet, an unreadable file, no SHA-256).
bool AppSpecificMachineId(std::string_view appId, std::string& id, std::string& why,
                          const std::string& machineIdFile = kMachineIdPath);

}  // namespace cobaltix
