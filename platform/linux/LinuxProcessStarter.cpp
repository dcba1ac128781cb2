/*
 * Turns an open descriptor and its arguments into a detached spawn that inherits the current
 * environment.
 */
#include "platform/linux/LinuxProcessStarter.h"

#include "platform/linux/DetachedSpawn.h"

namespace cobaltix {

bool LinuxProcessStarter::StartDetached(int fd, const std::string& name, const std::vector<std::string>& args) {
  if (fd < 0) return false;
  SpawnRequest request;
  request.execFd = fd;
  // The name becomes argv[0], ahead of the caller's arguments.
  request.argv.push_back(name);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.env = CurrentEnvironment();
  return SpawnDetached(request);
}

}  // namespace cobaltix
