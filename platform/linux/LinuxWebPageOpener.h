#pragma once
#include <sys/types.h>
#include <optional>
#include <string>

#include "platform/IWebPageOpener.h"

namespace cobaltix {

// Opens the page with xdg-open. When the program runs as root on behalf of a user (sudo
// or pkexec), the browser is started as that user, never as root.
class LinuxWebPageOpener : public IWebPageOpener {
 public:
  static constexpr const char* kOpener = "/usr/bin/xdg-open";

  bool OpenWebPage(const std::string& url) override;

  // The user to run the browser as: SUDO_UID or PKEXEC_UID when running as root.
  static std::optional<uid_t> InvokingUser();
};

}  // namespace cobaltix
