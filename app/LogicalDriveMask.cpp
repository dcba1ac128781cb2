#include "app/LogicalDriveMask.h"

#include <algorithm>
#include <string>
#include <vector>

namespace cobaltix {

uint32_t LogicalDriveMask(IVolumes& volumes) {
  std::vector<std::string> names;
  for (const VolumeRecord& v : volumes.ListVolumes()) names.push_back(v.name);
  std::sort(names.begin(), names.end());
  // FNV-1a over the names, each ended by a zero byte.
  uint32_t hash = 2166136261u;
  for (const std::string& name : names) {
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    hash = (hash ^ 0u) * 16777619u;
  }
  return hash;
}

}  // namespace cobaltix
