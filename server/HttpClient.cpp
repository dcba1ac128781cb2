#include "server/HttpClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/StatusCodes.h"
#include "common/WriteAll.h"
#include "server/CCurlApi.h"
#include "server/CHttpRequest.h"

namespace cobaltix {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsHostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

bool IsIpv6Char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }

bool ParsePort(std::string_view text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// The wait after a failed request step: it delays the failure report, and a cancel cuts
// it short. The code is then 2 when cancelled, else 5 with the given reason.
HttpResult WaitAfterFailure(const DOWNLOAD_CONTEXT& context, const HTTP_TIMING& timing, std::string reason) {
  for (uint32_t i = 0; i < timing.failureWaitRounds && !context.bCancel.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timing.failureWaitRoundMs));
  }
  if (context.bCancel.load()) return {status::kCancelled, "cancelled"};
  return {status::kRequestFailed, std::move(reason)};
}

}  // namespace

URL_PARTS SplitUrl(const std::string& url) {
  URL_PARTS parts;
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return parts;  // no blanks or controls anywhere
  }
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return parts;
  parts.scheme = Lower(std::string_view(url).substr(0, schemeEnd));
  if (parts.scheme == "http") {
    parts.port = http::kHttpPort;
  } else if (parts.scheme == "https") {
    parts.port = http::kHttpsPort;
  } else {
    return parts;
  }
  size_t authorityStart = schemeEnd + 3;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::string_view authority = std::string_view(url).substr(authorityStart, authorityEnd - authorityStart);
  // User information is not supported: "user@host" would name a host other than it seems.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return parts;

  std::string_view host = authority;
  std::string_view portText;
  bool hasPort = false;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return parts;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return parts;
      portText = rest.substr(1);
      hasPort = true;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsIpv6Char)) return parts;
  } else {
    size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      portText = authority.substr(colon + 1);
      hasPort = true;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostChar)) return parts;
  }
  if (hasPort && !ParsePort(portText, parts.port)) return parts;
  parts.bExplicitPort = hasPort;
  parts.host = std::string(host);

  std::string object = url.substr(authorityEnd);
  size_t hash = object.find('#');
  if (hash != std::string::npos) object.resize(hash);  // a fragment is never sent
  if (object.empty() || object.front() != '/') object = "/" + object;
  parts.object = object;
  parts.referrer = url.substr(0, authorityEnd) + "/";
  parts.bValid = true;
  return parts;
}

bool IsWebAddress(const std::string& url) { return SplitUrl(url).bValid; }

HttpResult OpenConnection(DOWNLOAD_CONTEXT& context, const char* agent, const URL_PARTS& url,
                          const HTTP_TIMING& timing) {
  CloseConnection(context);
  if (!url.bValid) return {status::kConnectFailed, "not an http or https address"};
  CCurlApi& api = CCurlApi::Instance();
  if (!api.IsLoaded()) return api.LoadResult();
  CURL* curl = api.EasyInit();
  if (curl == nullptr) return {status::kConnectFailed, "libcurl could not start a session"};
  context.hInternet = curl;
  curl_slist* headers = api.SlistAppend(nullptr, "Cache-Control: no-cache");
  if (headers != nullptr) {
    curl_slist* more = api.SlistAppend(headers, "Pragma: no-cache");
    if (more == nullptr) {
      api.SlistFreeAll(headers);
      headers = nullptr;
    }
  }
  context.hHeaders = headers;
  bool ok = headers != nullptr;
  ok = ok && api.SetOpt(curl, CURLOPT_USERAGENT, agent) == CURLE_OK;
  ok = ok && api.SetOpt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  ok = ok && api.SetOpt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timing.connectTimeoutMs)) == CURLE_OK;
  ok = ok && api.SetOpt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && api.SetOpt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && api.SetOpt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && api.SetOpt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && api.SetOpt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && api.SetOpt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  // A fresh connection for every request: nothing cached between downloads.
  ok = ok && api.SetOpt(curl, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
  // Proxies come from the environment (http_proxy, https_proxy, no_proxy), libcurl's default.
  if (!ok) {
    CloseConnection(context);
    return {status::kConnectFailed, "libcurl refused the session's options"};
  }
  return status::kSuccess;
}

void CloseConnection(DOWNLOAD_CONTEXT& context) {
  // Handles exist only where the table was loaded; the wrappers ignore null ones.
  CCurlApi& api = CCurlApi::Instance();
  api.EasyCleanup(static_cast<CURL*>(context.hInternet));
  api.SlistFreeAll(static_cast<curl_slist*>(context.hHeaders));
  context.hInternet = nullptr;
  context.hHeaders = nullptr;
}

namespace {

// What the handlers of one request saw, for the outcome of a request they stopped.
struct BodyWrite {
  enum class Refusal { kNone, kNoLength, kZeroLength } refusal = Refusal::kNone;
  bool failed = false;
  int error = 0;  // errno of the failed write
};

void ResetCounters(DOWNLOAD_CONTEXT& context, CancelAtStart cancelAtStart) {
  context.bStarted = false;
  context.dwTotal = 0;
  context.dwReceived = 0;
  if (cancelAtStart == CancelAtStart::kClear) context.bCancel = false;
}

// The session, then the file it is written into (replacing one of that name): fd is -1
// unless both succeeded.
HttpResult OpenTarget(DOWNLOAD_CONTEXT& context, const URL_PARTS& parts, const std::string& path,
                      const HTTP_TIMING& timing, int& fd) {
  fd = -1;
  if (HttpResult opened = OpenConnection(context, http::kDownloadAgent, parts, timing); opened.Failed()) return opened;
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {status::kFileFailed, "cannot create " + path + ": " + std::strerror(errno)};
  return status::kSuccess;
}

// Takes the response's length as the total; a missing, oversized or zero one stops the request.
bool AcceptLength(DOWNLOAD_CONTEXT& context, std::optional<uint64_t> length, BodyWrite& write) {
  if (!length || *length > UINT32_MAX) {
    write.refusal = BodyWrite::Refusal::kNoLength;
    return false;
  }
  if (*length == 0) {
    write.refusal = BodyWrite::Refusal::kZeroLength;
    return false;
  }
  context.dwTotal = static_cast<uint32_t>(*length);
  context.bStarted = true;
  return true;
}

// Writes a piece of the body in steps of kReadChunk, checking the cancel flag after each;
// false stops the request (a write failed, or cancelled).
bool WriteBody(DOWNLOAD_CONTEXT& context, int fd, const char* data, size_t size, BodyWrite& write) {
  while (size > 0) {
    // Never more than Content-Length bytes reach the file.
    uint32_t remaining = context.dwTotal.load() - context.dwReceived.load();
    if (remaining == 0) return true;
    size_t step = std::min<size_t>({size, http::kReadChunk, remaining});
    if (!WriteAll(fd, std::string_view(data, step))) {
      write.error = errno;
      write.failed = true;
      return false;
    }
    context.dwReceived += static_cast<uint32_t>(step);
    data += step;
    size -= step;
    if (context.bCancel.load()) return false;
  }
  return true;
}

std::string ReceivedText(const DOWNLOAD_CONTEXT& context) {
  return std::to_string(context.dwReceived.load()) + " of " + std::to_string(context.dwTotal.load()) + " bytes";
}

// The download's result from how its request ended. A failure before the body waits
// (WaitAfterFailure); one in the body is reported at once.
HttpResult OutcomeOf(CHttpRequest::Result ended, const CHttpRequest& request, const BodyWrite& write,
                     const DOWNLOAD_CONTEXT& context, const HTTP_TIMING& timing, const std::string& path) {
  switch (ended) {
    case CHttpRequest::Result::kComplete:
      if (context.dwReceived.load() != context.dwTotal.load()) {
        return {status::kRequestFailed, "the body ended after " + ReceivedText(context)};
      }
      return status::kSuccess;
    case CHttpRequest::Result::kStoppedAtHeaders:
      if (write.refusal == BodyWrite::Refusal::kZeroLength) {
        return {status::kRequestFailed, "the response is empty (Content-Length 0)"};
      }
      return WaitAfterFailure(context, timing, "the response has no usable Content-Length");
    case CHttpRequest::Result::kRequestFailed:
      return WaitAfterFailure(context, timing, request.ErrorText());
    case CHttpRequest::Result::kCancelled:
      return context.bStarted.load() ? HttpResult(status::kCancelled, "cancelled")
                                     : WaitAfterFailure(context, timing, "cancelled before the response");
    case CHttpRequest::Result::kBodyFailed:
      return {status::kRequestFailed, request.ErrorText() + " after " + ReceivedText(context)};
    case CHttpRequest::Result::kStoppedInBody:
      if (write.failed) return {status::kFileFailed, "cannot write " + path + ": " + std::strerror(write.error)};
      if (context.bCancel.load()) return {status::kCancelled, "cancelled"};
      return {status::kRequestFailed, "stopped after " + ReceivedText(context)};
  }
  return {status::kRequestFailed, "the request ended in an unknown way"};
}

// Runs the request, writing the body into fd.
HttpResult FetchInto(DOWNLOAD_CONTEXT& context, const URL_PARTS& parts, int fd, const std::string& path,
                     const HTTP_TIMING& timing) {
  BodyWrite write;
  CHttpRequest request(context, parts, timing);
  const CHttpRequest::Result ended =
      request.Get([&](std::optional<uint64_t> length) { return AcceptLength(context, length, write); },
                  [&](const char* data, size_t size) { return WriteBody(context, fd, data, size, write); });
  return OutcomeOf(ended, request, write, context, timing, path);
}

// Closes the file and the session. A failed or cancelled download leaves no file, also
// when the failure came before it was created; a cancel raised at any time wins.
HttpResult Finish(DOWNLOAD_CONTEXT& context, int fd, const std::string& path, HttpResult result) {
  if (fd >= 0 && close(fd) != 0 && result.Succeeded()) {
    result = {status::kFileFailed, "cannot write " + path + ": " + std::strerror(errno)};
  }
  if (result.Failed()) unlink(path.c_str());
  CloseConnection(context);
  if (context.bCancel.load()) {
    unlink(path.c_str());
    result = {status::kCancelled, "cancelled"};
  }
  return result;
}

}  // namespace

HttpResult DownloadFile(DOWNLOAD_CONTEXT& context, const std::string& url, const std::string& path,
                        const HTTP_TIMING& timing, CancelAtStart cancelAtStart) {
  ResetCounters(context, cancelAtStart);
  const URL_PARTS parts = SplitUrl(url);
  int fd = -1;
  HttpResult result = OpenTarget(context, parts, path, timing, fd);
  if (result.Succeeded()) result = FetchInto(context, parts, fd, path, timing);
  result = Finish(context, fd, path, std::move(result));
  if (result.Failed()) result.Within(url);
  return result;
}

}  // namespace cobaltix
