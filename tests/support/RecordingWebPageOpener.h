#pragma once
// Test stand-in for the web-page opener: records the addresses it was asked to open.
#include <string>
#include <vector>

#include "platform/IWebPageOpener.h"

namespace cobaltix::test {

class RecordingWebPageOpener : public IWebPageOpener {
 public:
  bool OpenWebPage(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<std::string> opened;
};

}  // namespace cobaltix::test
