#pragma once
#include <string>

#include "platform/IWebPageOpener.h"

namespace cobaltix {

// Opens the server's page about a new version; only http and https addresses are opened.
bool OpenInfoPage(IWebPageOpener& opener, const std::string& url);

}  // namespace cobaltix
