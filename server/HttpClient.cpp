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

HttpResult DownloadFile(DOWNLOAD_CONTEXT& context, const std::string& url, const std::string& path,
                        const HTTP_TIMING& timing, CancelAtStart cancelAtStart) {
  context.bStarted = false;
  context.dwTotal = 0;
  context.dwReceived = 0;
  if (cancelAtStart == CancelAtStart::kClear) context.bCancel = false;

  HttpResult result = status::kSuccess;
  int fd = -1;
  const URL_PARTS parts = SplitUrl(url);
  if (HttpResult opened = OpenConnection(context, http::kDownloadAgent, parts, timing); opened.Failed()) {
    result = opened;
  } else {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) result = {status::kFileFailed, "cannot create " + path + ": " + std::strerror(errno)};
  }

  if (result.Succeeded()) {
    enum class Refusal { kNone, kNoLength, kZeroLength } refusal = Refusal::kNone;
    int writeError = 0;
    bool writeFailed = false;
    auto onHeaders = [&](std::optional<uint64_t> length) {
      if (!length || *length > UINT32_MAX) {
        refusal = Refusal::kNoLength;
        return false;
      }
      if (*length == 0) {
        refusal = Refusal::kZeroLength;
        return false;
      }
      context.dwTotal = static_cast<uint32_t>(*length);
      context.bStarted = true;
      return true;
    };
    auto onBody = [&](const char* data, size_t size) {
      while (size > 0) {
        // Never more than Content-Length bytes reach the file.
        uint32_t remaining = context.dwTotal.load() - context.dwReceived.load();
        if (remaining == 0) return true;
        size_t step = std::min<size_t>({size, http::kReadChunk, remaining});
        if (!WriteAll(fd, std::string_view(data, step))) {
          writeError = errno;
          writeFailed = true;
          return false;
        }
        context.dwReceived += static_cast<uint32_t>(step);
        data += step;
        size -= step;
        if (context.bCancel.load()) return false;
      }
      return true;
    };
    auto received = [&] {
      return std::to_string(context.dwReceived.load()) + " of " + std::to_string(context.dwTotal.load()) + " bytes";
    };
    CHttpRequest request(context, parts, timing);
    switch (request.Get(onHeaders, onBody)) {
      case CHttpRequest::Result::kComplete:
        if (context.dwReceived.load() != context.dwTotal.load()) {
          result = {status::kRequestFailed, "the body ended after " + received()};
        }
        break;
      case CHttpRequest::Result::kStoppedAtHeaders:
        if (refusal == Refusal::kZeroLength) {
          result = {status::kRequestFailed, "the response is empty (Content-Length 0)"};
        } else {
          result = WaitAfterFailure(context, timing, "the response has no usable Content-Length");
        }
        break;
      case CHttpRequest::Result::kRequestFailed:
        result = WaitAfterFailure(context, timing, request.ErrorText());
        break;
      case CHttpRequest::Result::kCancelled:
        result = context.bStarted.load() ? HttpResult(status::kCancelled, "cancelled")
                                         : WaitAfterFailure(context, timing, "cancelled before the response");
        break;
      case CHttpRequest::Result::kBodyFailed:
        result = {status::kRequestFailed, request.ErrorText() + " after " + received()};
        break;
      case CHttpRequest::Result::kStoppedInBody:
        if (writeFailed) {
          result = {status::kFileFailed, "cannot write " + path + ": " + std::strerror(writeError)};
        } else if (context.bCancel.load()) {
          result = {status::kCancelled, "cancelled"};
        } else {
          result = {status::kRequestFailed, "stopped after " + received()};
        }
        break;
    }
  }

  if (fd >= 0 && close(fd) != 0 && result.Succeeded()) {
    result = {status::kFileFailed, "cannot write " + path + ": " + std::strerror(errno)};
  }
  // A partial file is never left behind, also when the failure came before it was created.
  if (result.Failed()) unlink(path.c_str());
  CloseConnection(context);
  if (context.bCancel.load()) {
    unlink(path.c_str());
    result = {status::kCancelled, "cancelled"};
  }
  if (result.Failed()) result.Within(url);
  return result;
}

}  // namespace cobaltix
