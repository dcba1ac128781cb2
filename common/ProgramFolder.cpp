#include "common/ProgramFolder.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

namespace cobaltix {

std::string ProgramFolder() {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // A result that fills the buffer may have been cut; an unknown folder is safer than a wrong one.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return {};
  std::string path(buffer.data(), static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string DefaultFirmwareFolder() {
  std::string folder = ProgramFolder();
  if (folder.empty()) return {};
  if (folder.back() != '/') folder += '/';
  return folder + kFirmwareFolderName;
}

}  // namespace cobaltix
