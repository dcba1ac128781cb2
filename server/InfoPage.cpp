/*
 * Returns false without calling the opener when IsWebAddress rejects the address.
 */
#include "server/InfoPage.h"

#include "server/HttpClient.h"

namespace cobaltix {

bool OpenInfoPage(IWebPageOpener& opener, const std::string& url) {
  if (!IsWebAddress(url)) return false;
  return opener.OpenWebPage(url);
}

}  // namespace cobaltix
