/*
 * Runs one HTTP GET on the curl handle held in the caller's context and sorts the outcome by how
 * far it got. Get sets the options and performs the transfer; libcurl then calls back into the
 * same object, where OnHeader gathers the status and length, OnBody passes the data on and
 * OnProgress watches for a cancel or a stall. A callback can tell libcurl no more than to go on or
 * stop, so the reason is left in m_stop and m_headersDone, which Get reads afterwards. The context
 * needs an open session before Get is called.
 */
#include "server/CHttpRequest.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server/CCurlApi.h"

namespace cobaltix {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Header names have no fixed case in HTTP, so "content-length:" has to match as well as
// "Content-Length:".
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// A Content-Length value: decimal digits only, else no usable length.
std::optional<uint64_t> ParseLength(std::string_view text) {
  text = Trim(text);
  // Any 19 digits fit: 9999999999999999999 is below the uint64_t limit of 18446744073709551615,
  // while 20 digits could wrap to a small, believable length.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

// The context and the address are kept as references, so both must outlive the request. An attempt
// count of 0 is taken as 1.
CHttpRequest::CHttpRequest(DOWNLOAD_CONTEXT& context, const URL_PARTS& url, const HTTP_TIMING& timing)
    : m_context(context),
      m_url(url),
      m_connectAttempts(timing.connectAttempts == 0 ? 1 : timing.connectAttempts),
      m_receiveTimeout(timing.receiveTimeoutMs) {}

CHttpRequest::Result CHttpRequest::Get(const HeadersHandler& onHeaders, const BodyHandler& onBody) {
  CURL* curl = static_cast<CURL*>(m_context.hInternet);
  CCurlApi& api = CCurlApi::Instance();
  m_errorText.clear();
  if (curl == nullptr || !m_url.bValid) {
    m_errorText = "no open session";
    return Result::kRequestFailed;
  }
  char errorBuffer[CURL_ERROR_SIZE] = {};
  api.SetOpt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  // libcurl keeps the buffer's address: it must not outlive this call.
  class ForgetBuffer {
   public:
    ForgetBuffer(CCurlApi& api, CURL* curl) : m_api(api), m_curl(curl) {}
    ~ForgetBuffer() { m_api.SetOpt(m_curl, CURLOPT_ERRORBUFFER, nullptr); }
    ForgetBuffer(const ForgetBuffer&) = delete;
    ForgetBuffer& operator=(const ForgetBuffer&) = delete;

   private:
    CCurlApi& m_api;
    CURL* m_curl;
  } forget{api, curl};
  // Borrowed for this call: libcurl runs the callbacks inside EasyPerform, while the caller's
  // handlers still exist.
  m_onHeaders = &onHeaders;
  m_onBody = &onBody;
  // A colon in the host means an IPv6 literal, which needs brackets to keep its colons apart from
  // the port: host "::1" with port 8080 becomes "[::1]:8080".
  const bool ipv6 = m_url.host.find(':') != std::string::npos;
  const std::string target = m_url.scheme + "://" + (ipv6 ? "[" + m_url.host + "]" : m_url.host) + ":" +
                             std::to_string(m_url.port) + m_url.object;
  api.SetOpt(curl, CURLOPT_URL, target.c_str());
  api.SetOpt(curl, CURLOPT_REFERER, m_url.referrer.c_str());
  api.SetOpt(curl, CURLOPT_HTTPGET, 1L);
  api.SetOpt(curl, CURLOPT_HEADERFUNCTION, &CHttpRequest::OnHeader);
  api.SetOpt(curl, CURLOPT_HEADERDATA, this);
  api.SetOpt(curl, CURLOPT_WRITEFUNCTION, &CHttpRequest::OnBody);
  api.SetOpt(curl, CURLOPT_WRITEDATA, this);
  api.SetOpt(curl, CURLOPT_XFERINFOFUNCTION, &CHttpRequest::OnProgress);
  api.SetOpt(curl, CURLOPT_XFERINFODATA, this);
  // libcurl leaves the progress callback off by default; without this line neither a cancel nor
  // the receive time-out would be noticed.
  api.SetOpt(curl, CURLOPT_NOPROGRESS, 0L);

  // State is reset per attempt, so a retry is not judged by the status, length or stop reason of
  // the one before.
  for (uint32_t attempt = 1;; ++attempt) {
    m_contentLength.reset();
    m_headersDone = false;
    m_stop = Stop::kNone;
    m_lastActivity = std::chrono::steady_clock::now();
    m_lengthConflict = false;
    m_status = 0;
    errorBuffer[0] = 0;
    CURLcode rc = api.EasyPerform(curl);
    if (rc == CURLE_OK && m_headersDone) return Result::kComplete;
    m_errorText = errorBuffer[0] != 0 ? errorBuffer : api.EasyStrerror(rc);
    // libcurl's text says that a connection failed; the system's error says why.
    long osError = 0;
    if (api.GetInfo(curl, CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0) {
      m_errorText += std::string(" (") + std::strerror(static_cast<int>(osError)) + ")";
    }
    // An abort from OnProgress comes back as a general callback error, so the text is replaced by
    // the actual cause.
    if (m_stop == Stop::kReceiveTimeout) {
      m_errorText = "nothing received for " + std::to_string(m_receiveTimeout.count()) + " ms";
    }
    if (rc == CURLE_OK) {
      m_errorText = "the connection ended before a complete response";
      return Result::kRequestFailed;
    }
    // The handlers' own stops are tested before the cancel flag: a response already declined is
    // reported as declined even if a cancel arrives meanwhile. A receive time-out has no result of
    // its own; it ends as kBodyFailed or kRequestFailed, depending on m_headersDone.
    if (m_stop == Stop::kAtHeaders) return Result::kStoppedAtHeaders;
    if (m_stop == Stop::kInBody) return Result::kStoppedInBody;
    if (m_context.bCancel.load()) return Result::kCancelled;
    if (m_headersDone) return Result::kBodyFailed;
    // Connection attempts: only a connection that could not be made is tried again.
    curl_off_t connectTime = 0;
    api.GetInfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    // libcurl uses one time-out code for all phases; a connect time still at 0 shows that it
    // struck while connecting. With 3 attempts allowed, the third such failure is returned as
    // kRequestFailed.
    bool notConnected = rc == CURLE_COULDNT_CONNECT || (rc == CURLE_OPERATION_TIMEDOUT && connectTime == 0);
    if (!notConnected || attempt >= m_connectAttempts) return Result::kRequestFailed;
  }
}

size_t CHttpRequest::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* request = static_cast<CHttpRequest*>(self);
  const size_t length = size * count;
  request->m_lastActivity = std::chrono::steady_clock::now();
  std::string_view line(data, length);
  if (StartsWithNoCase(line, "HTTP/")) {
    // A new response (after 1xx interim answers): forget what the previous one said.
    request->m_contentLength.reset();
    request->m_lengthConflict = false;
    size_t space = line.find(' ');
    // The three characters after the first space are the code: "HTTP/1.1 404 Not Found" gives 404.
    // A line without a space gives 0.
    request->m_status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return length;
  }
  // The blank line ends a header block, so the length is judged here, once repeated Content-Length
  // lines have been compared.
  if (Trim(line).empty()) {
    if (request->m_status >= 100 && request->m_status < 200) return length;  // interim answer, more to come
    request->m_headersDone = true;
    std::optional<uint64_t> contentLength = request->m_lengthConflict ? std::nullopt : request->m_contentLength;
    if (!(*request->m_onHeaders)(contentLength)) {
      request->m_stop = Stop::kAtHeaders;
      // Taking fewer bytes than offered makes libcurl abort the transfer; m_stop tells Get that
      // this was the handler's decision.
      return 0;
    }
    return length;
  }
  if (StartsWithNoCase(line, "Content-Length:")) {
    std::optional<uint64_t> value = ParseLength(line.substr(15));
    // Two different lengths, or one that is not a number, leave the length unknown.
    if (!value || (request->m_contentLength && *request->m_contentLength != *value)) {
      // The flag stays set until the next status line, so a later valid length cannot undo the
      // conflict.
      request->m_lengthConflict = true;
    } else {
      request->m_contentLength = value;
    }
  }
  return length;
}

size_t CHttpRequest::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* request = static_cast<CHttpRequest*>(self);
  const size_t length = size * count;
  if (!request->m_headersDone) return length;
  request->m_lastActivity = std::chrono::steady_clock::now();
  if (!(*request->m_onBody)(data, length)) {
    request->m_stop = Stop::kInBody;
    return 0;
  }
  return length;
}

int CHttpRequest::OnProgress(void* self, int64_t, int64_t, int64_t, int64_t) {
  auto* request = static_cast<CHttpRequest*>(self);
  // m_stop is left alone here; Get recognises a cancel by reading the flag again.
  if (request->m_context.bCancel.load()) return 1;
  // The receive time-out counts from the connection (the connect time-out covers the time
  // before) and from every byte that arrives.
  const auto now = std::chrono::steady_clock::now();
  curl_off_t connectTime = 0;
  CCurlApi::Instance().GetInfo(static_cast<CURL*>(request->m_context.hInternet), CURLINFO_CONNECT_TIME_T, &connectTime);
  if (connectTime == 0) {
    request->m_lastActivity = now;
  } else if (now - request->m_lastActivity > request->m_receiveTimeout) {
    request->m_stop = Stop::kReceiveTimeout;
    return 1;
  }
  return 0;
}

}  // namespace cobaltix
