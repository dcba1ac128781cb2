#pragma once
// Reading one sysfs attribute, the same way for every reader of the device tree and the
// power supplies.
#include <optional>
#include <string>

namespace cobaltix {

// The attribute's value: its first line without the blanks around it (the kernel ends every
// value with a line feed and pads SCSI vendor and model with blanks). None when the
// attribute cannot be read: missing, not readable, or a folder.
std::optional<std::string> ReadSysfsAttribute(const std::string& path);

}  // namespace cobaltix
