#include "platform/linux/LinuxPower.h"

#include <dirent.h>

#include "platform/linux/SysfsAttribute.h"

namespace cobaltix {

namespace {

// Empty when unreadable: a supply without the attribute matches no value asked for.
std::string ReadLine(const std::string& path) { return ReadSysfsAttribute(path).value_or(std::string()); }

}  // namespace

int LinuxPower::AcLineStatus() {
  bool mains = false;
  bool battery = false;
  DIR* dir = opendir(m_root.c_str());
  if (dir == nullptr) return kAcUnknown;
  bool online = false;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string supply = m_root + "/" + name;
    // A supply of scope Device powers a peripheral (a mouse's battery), not the computer.
    if (ReadLine(supply + "/scope") == "Device") continue;
    const std::string type = ReadLine(supply + "/type");
    if (type == "Mains") {
      mains = true;
      online = online || ReadLine(supply + "/online") == "1";
    } else if (type == "Battery") {
      battery = true;
    }
  }
  closedir(dir);
  if (online) return kAcOnline;
  if (mains && battery) return kAcOffline;
  return kAcUnknown;
}

}  // namespace cobaltix
