#pragma once
// A real HTTP server on 127.0.0.1 (ephemeral port) for tests of HTTP clients. It serves
// canned replies by path, records every request with its headers, and can stage faults
// exactly: raw bytes, a stall before or after the reply, a connection closed early, a
// body dribbled out in small pieces. Requests in absolute form (as a client sends them
// to a proxy) are routed by their path too, so the server doubles as a recording proxy.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace cobaltix::test {

class LoopbackHttpServer {
 public:
  struct Reply {
    std::string bytes;  // sent exactly as given: status line, headers and body
    // Held back before anything is sent (a server slow to answer); stalls until shutdown
    // when stallBeforeReply is set.
    bool stallBeforeReply = false;
    std::chrono::milliseconds delayBeforeReply{0};
    // Held back until the test calls ReleaseHeld (a server that answers when the test says).
    bool holdUntilReleased = false;
    // After this many bytes of `bytes`, the rest is sent in pieces of pieceSize bytes
    // with pieceDelay between them (0: all at once).
    size_t piecesAfter = 0;
    size_t pieceSize = 0;
    std::chrono::milliseconds pieceDelay{0};
    // After sending: keep the connection open without sending more (until shutdown).
    bool stallAfterReply = false;

    // A complete response with a correct Content-Length.
    static Reply Ok(const std::string& body, int status = 200, const std::string& reason = "OK");
    // A response whose headers are given verbatim (each line without CRLF), then body.
    static Reply WithHeaders(const std::vector<std::string>& headerLines, const std::string& body, int status = 200,
                             const std::string& reason = "OK");
    static Reply Raw(std::string bytes);
  };

  struct Request {
    std::string method;
    std::string target;  // as sent: a path, or an absolute URL through a proxy
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    // The first header of that name (case-insensitive).
    std::optional<std::string> Header(const std::string& name) const;
  };

  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t Port() const { return m_port; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;

  // The reply for a path (without query). Unknown paths get a 404 with a short body.
  void Serve(const std::string& path, Reply reply);

  // Lets every reply held with holdUntilReleased go, now and from now on.
  void ReleaseHeld();

  std::vector<Request> Requests() const;
  size_t RequestCount() const;
  // Waits until at least count requests arrived; false on time-out.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the replies of at least count requests were sent completely.
  bool WaitForReplies(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // A port on 127.0.0.1 where nothing listens (connections are refused).
  static uint16_t RefusingPort();

 private:
  void AcceptLoop();
  void HandleConnection(int fd);
  bool SendAll(int fd, const char* data, size_t size);
  bool Pause(std::chrono::milliseconds delay);  // false when the server stops meanwhile
  void StallUntilStop();

  int m_listenFd = -1;
  uint16_t m_port = 0;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_stopping = false;
  bool m_released = false;
  std::map<std::string, Reply> m_replies;
  std::vector<Request> m_requests;
  size_t m_repliesSent = 0;
  std::vector<int> m_connections;
  std::vector<std::thread> m_threads;
  std::thread m_acceptThread;
};

}  // namespace cobaltix::test
