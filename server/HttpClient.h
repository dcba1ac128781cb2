#pragma once
// The HTTP download client: fetches one file over http or https into a local file,
// keeping counters another thread can show as progress and stopping when that thread
// raises the cancel flag. Built on libcurl.
#include <atomic>
#include <cstdint>
#include <string>

#include "common/Result.h"

namespace cobaltix {

// The record shared by a download and its observer. The download writes the counters,
// the observer reads them and writes bCancel; each field is a lock-free atomic.
struct DOWNLOAD_CONTEXT {
  void* hInternet = nullptr;            // the libcurl session (agent, time-outs, proxies); null when closed
  void* hHeaders = nullptr;             // the session's extra request headers (cache bypass); null when closed
  std::atomic<bool> bStarted{false};    // set once the body length is known and the body is read
  std::atomic<uint32_t> dwTotal{0};     // body length from Content-Length
  std::atomic<uint32_t> dwReceived{0};  // bytes received and written so far
  std::atomic<bool> bCancel{false};     // set by the observer to stop the download
};

// Time-outs and waits. The defaults are the production values; tests shorten them.
struct HTTP_TIMING {
  uint32_t connectTimeoutMs = 30000;
  uint32_t connectAttempts = 5;
  uint32_t receiveTimeoutMs = 30000;  // no byte received for this long ends the request (checked about once a second)
  uint32_t failureWaitRounds = 500;   // the wait after a failed request step...
  uint32_t failureWaitRoundMs = 10;   // ...in rounds of this length, cut short by cancel
};

// A URL taken apart. The scheme is checked (http or https only) and an explicit port is
// taken from the host part instead of being sent as part of the host name.
struct URL_PARTS {
  bool bValid = false;
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without brackets for an IPv6 literal
  uint16_t port = 0;   // explicit port, or 80 / 443 by scheme
  bool bExplicitPort = false;
  std::string object;    // path and query, starting with "/"
  std::string referrer;  // scheme, authority and the slash after it
};

namespace http {
inline constexpr const char* kDownloadAgent = "VALDREN_FWUPDATE2016";
inline constexpr size_t kReadChunk = 512;  // bytes written (and cancel checked) per step
inline constexpr uint16_t kHttpPort = 80;
inline constexpr uint16_t kHttpsPort = 443;
}  // namespace http

URL_PARTS SplitUrl(const std::string& url);
// True for a well-formed http or https address.
bool IsWebAddress(const std::string& url);

// Opens the session for url with the given user agent: time-outs, connection attempts,
// cache bypass, proxies from the environment, no redirects, certificate checks for https.
// 0 on success, 3 on any failure (then hInternet is null), with a detail naming the address.
HttpResult OpenConnection(DOWNLOAD_CONTEXT& context, const char* agent, const URL_PARTS& url,
                          const HTTP_TIMING& timing = {});
void CloseConnection(DOWNLOAD_CONTEXT& context);

// Whether a download starts by clearing the cancel flag with the counters, or keeps a
// cancel the observer raised before it started.
enum class CancelAtStart { kClear, kKeep };

// Fetches url into the file path, replacing any file of that name. Blocks until the
// transfer ends. Returns 0, 2 (cancelled), 3 (session set-up), 5 (request or body) or
// 6 (local file), a failure with a detail that starts with the address ("http://…:
// connection refused"); path exists afterwards only on 0. Both handles are closed on return.
HttpResult DownloadFile(DOWNLOAD_CONTEXT& context, const std::string& url, const std::string& path,
                        const HTTP_TIMING& timing = {}, CancelAtStart cancelAtStart = CancelAtStart::kClear);

}  // namespace cobaltix
