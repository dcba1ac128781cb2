/*
 * Picks the folder for temporary files, treating an empty TMPDIR as unset.
 */
#include "common/TempFolder.h"

#include <cstdlib>

namespace cobaltix {

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace cobaltix
