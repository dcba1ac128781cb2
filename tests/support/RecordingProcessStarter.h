#pragma once
// Test stand-in for the process starter: records what would have been started, reading
// the program through the descriptor it was given, so a test sees exactly the bytes that
// would have run.
#include <string>
#include <vector>

#include "platform/IProcessStarter.h"

namespace cobaltix::test {

class RecordingProcessStarter : public IProcessStarter {
 public:
  struct Start {
    std::string name;
    std::vector<std::string> args;
    std::string content;  // the program's bytes, read through the descriptor
  };
  bool StartDetached(int fd, const std::string& name, const std::vector<std::string>& args) override;
  std::vector<Start> starts;
};

}  // namespace cobaltix::test
