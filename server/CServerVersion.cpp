/*
 * Finds out whether the server offers a newer version than the running one. Check clears the
 * previous results, works out its own version, has DownloadVersionFile fetch a small INI file into
 * a temporary file, lets ParseVersionFile read and compare it, and then deletes it. A failure
 * leaves m_bNewer false and a reason in m_strDetail. The transfer itself is CHttpRequest's work;
 * the rules for an acceptable response are set here, in the two handlers passed to it.
 */
#include "server/CServerVersion.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "BuildInfo.h"
#include "common/CProfileReader.h"
#include "common/TempFolder.h"
#include "common/WriteAll.h"
#include "server/CHttpRequest.h"

namespace cobaltix {
namespace {

constexpr int kFirstSuccess = 200;
constexpr int kLastSuccess = 299;

// Reads digits from start up to the first other character; none at all gives 0. The cap is tested
// before each digit, so the largest result is 1000000009, which still fits an int.
int LeadingNumber(const std::string& text, size_t start) {
  long value = 0;
  for (size_t i = start; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (value > 100000000) break;
    value = value * 10 + (text[i] - '0');
  }
  return static_cast<int>(value);
}

}  // namespace

void CServerVersion::Check(const ISettings& settings) {
  DOWNLOAD_CONTEXT context;
  Check(settings.ServerUrl(settings.Language()), context);
}

void CServerVersion::Check(const std::string& url, DOWNLOAD_CONTEXT& context) {
  m_nLatestMajor = m_nLatestMinor = m_nCurrentMajor = m_nCurrentMinor = 0;
  m_bNewer = false;
  m_szInfoUrl.clear();
  m_szSetupUrl.clear();
  m_strDetail.clear();

  GetOwnVersion(m_nCurrentMajor, m_nCurrentMinor);
  if (url.empty()) {  // no address for this language: no request at all
    m_strDetail = "no server address for this language";
    return;
  }
  std::string file;
  if (!DownloadVersionFile(url, file, context)) return;
  m_bNewer = ParseVersionFile(file, m_nCurrentMajor, m_nCurrentMinor);
  // An empty setup address marks an unusable file: it was cleared above, is the last value
  // ParseVersionFile reads, and is cleared again when an address is refused. A valid file that is
  // merely not newer leaves it filled and sets no detail.
  if (m_szSetupUrl.empty()) m_strDetail = url + ": the version file lacks Major, Minor, URL or SetupURL";
  unlink(file.c_str());
}

void CServerVersion::GetOwnVersion(int& major, int& minor) const {
  ParseFileVersion(m_ownVersion.empty() ? COBALTIX_FILE_VERSION : m_ownVersion, major, minor);
}

// "3.10.2" gives 3 and 10, and "7" gives 7 and 0; parts after the second are ignored.
void CServerVersion::ParseFileVersion(const std::string& text, int& major, int& minor) {
  major = LeadingNumber(text, 0);
  size_t dot = text.find('.');
  minor = dot == std::string::npos ? 0 : LeadingNumber(text, dot + 1);
}

bool CServerVersion::DownloadVersionFile(const std::string& url, std::string& file) const {
  DOWNLOAD_CONTEXT context;
  return DownloadVersionFile(url, file, context);
}

bool CServerVersion::DownloadVersionFile(const std::string& url, std::string& file, DOWNLOAD_CONTEXT& context) const {
  // The argument works both ways: a path passed in is taken for an earlier download and deleted,
  // so it must not name a file worth keeping.
  if (!file.empty()) {
    unlink(file.c_str());
    file.clear();
  }
  m_strDetail.clear();
  const URL_PARTS parts = SplitUrl(url);
  if (HttpResult opened = OpenConnection(context, kAgent, parts, m_timing); opened.Failed()) {
    m_strDetail = opened.Within(url).detail();
    return false;
  }

  CHttpRequest request(context, parts, m_timing);
  std::string body;
  size_t expected = 0;
  auto onHeaders = [&](std::optional<uint64_t> length) {
    // Only a real answer counts: an error page can look like a version file.
    if (request.Status() < kFirstSuccess || request.Status() > kLastSuccess) {
      m_strDetail = url + ": the server answered HTTP status " + std::to_string(request.Status());
      return false;
    }
    // No length, length 0 or a length beyond the cap: nothing worth reading.
    if (!length || *length == 0 || *length > kMaxFileSize) {
      m_strDetail = url + ": the response has no Content-Length between 1 and " + std::to_string(kMaxFileSize);
      return false;
    }
    expected = static_cast<size_t>(*length);
    body.reserve(expected);
    return true;
  };
  auto onBody = [&](const char* data, size_t size) {
    // Surplus bytes are dropped: with 100 expected and 90 held, a piece of 20 adds 10. The body
    // thus never outgrows expected, and the subtraction cannot wrap.
    body.append(data, std::min(size, expected - body.size()));
    return true;
  };
  CHttpRequest::Result result = request.Get(onHeaders, onBody);
  CloseConnection(context);
  if (result != CHttpRequest::Result::kComplete || body.size() != expected) {
    // A reason set by onHeaders is kept, since libcurl would report that stop merely as a failed
    // write.
    if (m_strDetail.empty()) {
      m_strDetail = url + ": " +
                    (request.ErrorText().empty() ? "the body ended after " + std::to_string(body.size()) + " of " +
                                                       std::to_string(expected) + " bytes"
                                                 : request.ErrorText());
    }
    return false;
  }

  std::string name = (m_tempFolder.empty() ? TemporaryFolder() : m_tempFolder) + "/FWUXXXXXX.tmp";
  // The 4 is the length of ".tmp", which must follow the six X's directly. The call writes the
  // chosen name back into the string, which the later messages and unlink use.
  int fd = mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    m_strDetail = "cannot create " + name + ": " + std::strerror(errno);
    return false;
  }
  bool written = WriteAll(fd, body);
  // close comes first in the expression so that the descriptor is released even after a failed
  // write; its own error also counts as a failed write.
  written = close(fd) == 0 && written;
  if (!written) {
    m_strDetail = "cannot write " + name;
    unlink(name.c_str());
    return false;
  }
  // Set on success alone; from here on the caller has to delete the file.
  file = name;
  return true;
}

bool CServerVersion::ParseVersionFile(const std::string& file, int currentMajor, int currentMinor) {
  CProfileReader reader;
  // The program's own temporary copy of the download, never a link.
  reader.Load(file, kMaxFileSize, CRegularFile::Links::kRefuse);
  m_nLatestMajor = static_cast<int>(reader.GetInt(kSection, "Major", -1));
  // Major must be at least 1, while Minor may be 0; the default of -1 fails both tests.
  if (m_nLatestMajor <= 0) return false;
  m_nLatestMinor = static_cast<int>(reader.GetInt(kSection, "Minor", -1));
  if (m_nLatestMinor < 0) return false;
  m_szInfoUrl = reader.GetString(kSection, "URL", {}, kMaxUrlChars);
  if (m_szInfoUrl.empty()) return false;
  m_szSetupUrl = reader.GetString(kSection, "SetupURL", {}, kMaxUrlChars);
  if (m_szSetupUrl.empty()) return false;
  // The page is opened in the browser and the installer fetched: web addresses only.
  if (!IsWebAddress(m_szInfoUrl) || !IsWebAddress(m_szSetupUrl)) {
    // Both addresses go together, so one bad address leaves neither for a caller to use.
    m_szInfoUrl.clear();
    m_szSetupUrl.clear();
    return false;
  }
  // Compared as numbers, major first: 3.10 is newer than 3.9, while 2.50 is not newer than 3.0,
  // and an equal version is not newer.
  return m_nLatestMajor > currentMajor || (m_nLatestMajor == currentMajor && m_nLatestMinor > currentMinor);
}

}  // namespace cobaltix
