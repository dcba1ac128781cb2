#pragma once
// Starts another program without waiting for it. Injected so tests can record what would
// have been started instead of starting it.
#include <string>
#include <vector>

namespace cobaltix {

class IProcessStarter {
 public:
  virtual ~IProcessStarter() = default;
  // Starts the program open (readable) on fd with the given arguments, in a new session,
  // without a shell and without a PATH lookup; name becomes its argv[0]. Does not wait for
  // it. False when it could not be started.
  virtual bool StartDetached(int fd, const std::string& name, const std::vector<std::string>& args) = 0;
};

}  // namespace cobaltix
