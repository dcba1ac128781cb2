#pragma once
#include "platform/IProcessStarter.h"

namespace cobaltix {

// Starts the program from its open descriptor (fexecve), so the file that runs is the
// file that was opened, whatever happens to its name meanwhile.
class LinuxProcessStarter : public IProcessStarter {
 public:
  bool StartDetached(int fd, const std::string& name, const std::vector<std::string>& args) override;
};

}  // namespace cobaltix
