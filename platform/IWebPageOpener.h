#pragma once
// Opens a web page in the user's browser. Injected so tests can record the request.
#include <string>

namespace cobaltix {

class IWebPageOpener {
 public:
  virtual ~IWebPageOpener() = default;
  // Only http and https addresses are opened; false for anything else or when the
  // browser could not be started. Does not wait for the browser.
  virtual bool OpenWebPage(const std::string& url) = 0;
};

}  // namespace cobaltix
