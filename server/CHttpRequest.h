#pragma once
// One GET on an open session (see OpenConnection), shared by the file download and the
// version check. Reports where it ended so each caller can apply its own rules: a failure
// before the response headers were complete is a failed request step, one after it a
// failed read.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "server/HttpClient.h"

namespace cobaltix {

class CHttpRequest {
 public:
  enum class Result {
    kComplete,          // the body ended as the response said
    kRequestFailed,     // connecting, sending or receiving the headers failed
    kStoppedAtHeaders,  // the headers handler declined the response
    kBodyFailed,        // receiving the body failed (cut short, time-out, connection lost)
    kStoppedInBody,     // the body handler stopped the transfer
    kCancelled,         // the cancel flag was raised
  };
  // Called once the final response's headers are complete; false stops the request.
  using HeadersHandler = std::function<bool(std::optional<uint64_t> contentLength)>;
  // Called with each piece of the body; false stops the request.
  using BodyHandler = std::function<bool(const char* data, size_t size)>;

  CHttpRequest(DOWNLOAD_CONTEXT& context, const URL_PARTS& url, const HTTP_TIMING& timing);
  Result Get(const HeadersHandler& onHeaders, const BodyHandler& onBody);
  // Why the last Get ended short of kComplete, as libcurl or the checks here saw it
  // ("Failed to connect to 127.0.0.1 port 8080: Connection refused"); empty otherwise.
  const std::string& ErrorText() const { return m_errorText; }
  // The status code of the final response (0 before its status line); valid in the
  // headers handler and after Get.
  int Status() const { return m_status; }

 private:
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, int64_t, int64_t, int64_t, int64_t);

  DOWNLOAD_CONTEXT& m_context;
  const URL_PARTS& m_url;
  uint32_t m_connectAttempts;
  std::chrono::milliseconds m_receiveTimeout;
  std::chrono::steady_clock::time_point m_lastActivity;
  const HeadersHandler* m_onHeaders = nullptr;
  const BodyHandler* m_onBody = nullptr;
  std::optional<uint64_t> m_contentLength;
  bool m_headersDone = false;
  enum class Stop { kNone, kAtHeaders, kInBody, kReceiveTimeout } m_stop = Stop::kNone;
  bool m_lengthConflict = false;
  int m_status = 0;
  std::string m_errorText;
};

}  // namespace cobaltix
