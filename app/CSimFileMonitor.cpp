#include "app/CSimFileMonitor.h"

#include <sys/stat.h>

namespace cobaltix {

CSimFileMonitor::CSimFileMonitor(std::string path) : m_strPath(std::move(path)), m_strStamp(Stamp()) {}

// Inode, size and modification time: a rewrite through rename or in place changes one.
std::string CSimFileMonitor::Stamp() const {
  struct stat info {};
  if (stat(m_strPath.c_str(), &info) != 0) return "missing";
  return std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) +
         "." + std::to_string(info.st_mtim.tv_nsec);
}

bool CSimFileMonitor::TakeEvents() {
  std::string stamp = Stamp();
  if (stamp == m_strStamp) return false;
  m_strStamp = stamp;
  return true;
}

}  // namespace cobaltix
