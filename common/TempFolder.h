#pragma once
#include <string>

namespace cobaltix {

// The folder for temporary files: $TMPDIR when set, else /tmp.
std::string TemporaryFolder();

}  // namespace cobaltix
