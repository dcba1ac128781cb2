/*
 * One thread accepts connections and starts a further thread for each, which reads a single
 * request head, records it, picks the canned reply by path and sends it with its staged delays.
 * m_mutex guards the flags, replies, records and connection list; m_changed serves the waiting
 * tests and the waiting connection threads alike, so each waiter checks its own condition. A reply
 * has to be set with Serve before its request arrives, or the client gets the 404. Destruction
 * sets m_stopping, which ends the waits, and then joins the threads.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace cobaltix::test {
namespace {

// The sizes are compared first because std::equal would otherwise run past a shorter b. The casts
// matter since tolower is undefined for negative char values.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The path of a request target: "/a/b?q" -> "/a/b"; "http://host:1/a/b" -> "/a/b".
std::string PathOf(const std::string& target) {
  std::string path = target;
  size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  return path.substr(0, path.find('?'));
}

}  // namespace

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::Ok(const std::string& body, int status,
                                                        const std::string& reason) {
  // The server handles one request per connection, hence "Connection: close".
  return WithHeaders({"Content-Length: " + std::to_string(body.size()), "Connection: close"}, body, status, reason);
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::WithHeaders(const std::vector<std::string>& headerLines,
                                                                 const std::string& body, int status,
                                                                 const std::string& reason) {
  // No header is added here, so a test can leave out Content-Length or give a false one.
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const std::string& line : headerLines) bytes += line + "\r\n";
  bytes += "\r\n" + body;
  return Raw(std::move(bytes));
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::Raw(std::string bytes) {
  Reply reply;
  reply.bytes = std::move(bytes);
  return reply;
}

std::optional<std::string> LoopbackHttpServer::Request::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return value;
  }
  return std::nullopt;
}

LoopbackHttpServer::LoopbackHttpServer() {
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below writes the chosen port back into address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listenFd, 16) != 0 ||
      getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor does not run when the constructor throws, so the socket is closed here.
    close(m_listenFd);
    throw std::runtime_error("cannot listen on loopback");
  }
  m_port = ntohs(address.sin_port);
  // The thread starts last because it uses the listening socket at once.
  m_acceptThread = std::thread(&LoopbackHttpServer::AcceptLoop, this);
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    // Shutdown wakes threads blocked on these sockets but leaves the descriptors open; each
    // connection thread closes its own.
    for (int fd : m_connections) shutdown(fd, SHUT_RDWR);
  }
  m_changed.notify_all();
  // The accept thread goes first because it alone adds to m_threads; after that the list can be
  // walked without the lock. Joining under the lock would deadlock, as the threads need it to
  // finish.
  m_acceptThread.join();
  for (std::thread& t : m_threads) t.join();
  close(m_listenFd);
}

std::string LoopbackHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackHttpServer::Serve(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_replies[path] = std::move(reply);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

size_t LoopbackHttpServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.size();
}

bool LoopbackHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The condition is checked before waiting, so requests that arrived before the call count too.
  return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

bool LoopbackHttpServer::WaitForReplies(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Only replies sent to the last byte count, the 404s among them; a reply stalled before sending
  // never does.
  return m_changed.wait_for(lock, timeout, [&] { return m_repliesSent >= count; });
}

uint16_t LoopbackHttpServer::RefusingPort() {
  // A port the kernel handed out a moment ago and nobody listens on: connections to it
  // are refused (another program taking it in between is very unlikely).
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

void LoopbackHttpServer::AcceptLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopping) return;
    }
    pollfd p{m_listenFd, POLLIN, 0};
    // The time-out lets the loop look at m_stopping about every 50 ms, since the destructor does
    // nothing to wake this poll.
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The stop may have come while accept4 ran. The destructor has then already shut down the
    // listed connections and would miss this one.
    if (m_stopping) {
      close(fd);
      return;
    }
    m_connections.push_back(fd);
    m_threads.emplace_back(&LoopbackHttpServer::HandleConnection, this, fd);
  }
}

bool LoopbackHttpServer::Pause(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // wait_for returns the condition's value, so a full delay gives true and a stop gives false.
  // Notifications for other events just resume the wait.
  return !m_changed.wait_for(lock, delay, [&] { return m_stopping; });
}

void LoopbackHttpServer::ReleaseHeld() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
  }
  m_changed.notify_all();
}

void LoopbackHttpServer::StallUntilStop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [&] { return m_stopping; });
}

bool LoopbackHttpServer::SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void LoopbackHttpServer::HandleConnection(int fd) {
  // Read the request head (the clients under test send no body).
  std::string head;
  char buffer[4096];
  // Reading ends at the blank line, at 64 KiB, after ten silent seconds or when the client closes.
  // Whatever came in is then parsed, so a connection that sent nothing is still recorded, with
  // empty fields.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
    // A TLS handshake is not HTTP: hang up at once, as a plain server's client would see it.
    if (head[0] == '\x16') break;
  }
  Request request;
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  size_t s1 = requestLine.find(' ');
  size_t s2 = requestLine.rfind(' ');
  // The target lies between the first and the last space: "GET /a HTTP/1.1" has s1 = 3 and s2 = 6,
  // which gives "/a". With fewer than two spaces all three fields stay empty.
  if (s1 != std::string::npos && s2 != s1) {
    request.method = requestLine.substr(0, s1);
    request.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    request.version = requestLine.substr(s2 + 1);
  }
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    // Stops at the blank line that ends the headers or at a line cut off before its CRLF.
    if (end == std::string::npos || end == pos) break;
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos)
      request.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    pos = end + 2;
  }

  Reply reply = Reply::Ok("not found\n", 404, "Not Found");
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before anything is sent, so a test that has its response also finds the request.
    // The reply is copied under the same lock, and a later Serve does not change it.
    m_requests.push_back(request);
    auto it = m_replies.find(PathOf(request.target));
    if (it != m_replies.end()) reply = it->second;
  }
  m_changed.notify_all();

  bool sent = true;
  // The first of these that is set wins: stall, then hold, then delay.
  if (reply.stallBeforeReply) {
    StallUntilStop();
    sent = false;
  } else if (reply.holdUntilReleased) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stopping || m_released; });
    sent = !m_stopping;
  } else if (reply.delayBeforeReply.count() > 0) {
    sent = Pause(reply.delayBeforeReply);
  }
  if (sent) {
    const std::string& bytes = reply.bytes;
    if (reply.pieceSize == 0) {
      sent = SendAll(fd, bytes.data(), bytes.size());
    } else {
      size_t first = std::min(reply.piecesAfter, bytes.size());
      sent = SendAll(fd, bytes.data(), first);
      // With 11 bytes, piecesAfter 4 and pieceSize 3, four bytes go out at once, then pieces of 3,
      // 3 and 1. The pause comes before each piece, the first one included, and a stop or a failed
      // send ends the loop.
      for (size_t at = first; sent && at < bytes.size(); at += reply.pieceSize) {
        sent = Pause(reply.pieceDelay) && SendAll(fd, bytes.data() + at, std::min(reply.pieceSize, bytes.size() - at));
      }
    }
  }
  if (sent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_repliesSent;
  }
  m_changed.notify_all();
  if (sent && reply.stallAfterReply) StallUntilStop();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken off the list before close, because the kernel may reuse the number and the destructor
    // would then shut down a foreign descriptor.
    m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), fd), m_connections.end());
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

}  // namespace cobaltix::test
