#include "platform/linux/LinuxPower.h"

#include <dirent.h>

#include <fstream>

namespace cobaltix {

namespace {

// The first line of a sysfs attribute, without its line end; empty when unreadable.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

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
