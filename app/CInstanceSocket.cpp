/*
 * Uses a bound abstract UNIX stream socket as a lock on a name and passes a one-line request and
 * reply over it. Listen takes the name and keeps its descriptor. A second process calls Ask, which
 * connects, sends the request and waits, while the holder goes through AcceptRequest and then
 * Answer, which ends the connection. IsNameFree and Ask open short-lived sockets of their own and
 * leave the stored descriptor alone.
 */
#include "app/CInstanceSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace cobaltix {

namespace {

// sizeof counts the closing NUL, so the code below subtracts 1: this request is 9 bytes on the
// wire.
constexpr char kRequest[] = "ACTIVATE\n";
constexpr char kReply[] = "OK\n";

// An abstract address: a leading NUL, then the name (no terminator, not a file).
socklen_t MakeAddress(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  size_t length = name.size();
  if (length > sizeof(address.sun_path) - 1) length = sizeof(address.sun_path) - 1;
  std::memcpy(address.sun_path + 1, name.data(), length);
  // The length must be exact, since every byte within it is part of an abstract name, trailing
  // zeros too. A 21-character name gives the offset of sun_path plus 22.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool PeerIsSameUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == geteuid();
}

// Waits for fd to become readable and reads what is there; false on time-out or error.
bool ReadWithTimeout(int fd, char* buffer, size_t size, int timeoutMs, size_t* got) {
  pollfd item{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&item, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  ssize_t n;
  do {
    n = recv(fd, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  // Zero bytes means the peer closed the connection, which poll also reports as readable.
  if (n <= 0) return false;
  *got = static_cast<size_t>(n);
  return true;
}

bool SendAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    // Without MSG_NOSIGNAL, a peer that has already gone would raise SIGPIPE and end the process.
    ssize_t n = send(fd, text, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool CInstanceSocket::IsNameFree() const {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  socklen_t length = MakeAddress(m_strName, address);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  close(fd);
  return free;
}

CInstanceSocket::Reply CInstanceSocket::Ask(int timeoutMs) const {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Reply::kOtherUser;
  sockaddr_un address{};
  socklen_t length = MakeAddress(m_strName, address);
  Reply result = Reply::kOtherUser;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && PeerIsSameUser(fd)) {
    // Ours: only a wizard of another user is reported as one.
    result = Reply::kNoAnswer;
    char reply[8] = {};
    size_t got = 0;
    if (SendAll(fd, kRequest, sizeof(kRequest) - 1) && ReadWithTimeout(fd, reply, sizeof(reply) - 1, timeoutMs, &got) &&
        got >= 2 && std::memcmp(reply, kReply, 2) == 0) {
      result = Reply::kActivated;
    }
  }
  close(fd);
  return result;
}

bool CInstanceSocket::Listen() {
  // Gives up a name this object already holds; otherwise its own old socket would make the bind
  // fail.
  Close();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  socklen_t length = MakeAddress(m_strName, address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return false;
  }
  m_fdListen = fd;
  return true;
}

bool CInstanceSocket::AcceptRequest(int* peer) {
  *peer = -1;
  if (m_fdListen < 0) return false;
  int fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // A request from another user is dropped unanswered, so that user is told the program
  // is in use instead of raising this user's window.
  char request[16] = {};
  // A peer that connects but stays silent is given up after 500 ms, so the next request gets its
  // turn.
  size_t got = 0;
  if (!PeerIsSameUser(fd) || !ReadWithTimeout(fd, request, sizeof(request) - 1, 500, &got) ||
      got < sizeof(kRequest) - 1 || std::memcmp(request, kRequest, sizeof(kRequest) - 1) != 0) {
    close(fd);
    return false;
  }
  *peer = fd;
  // The caller now owns the descriptor and hands it to Answer, which closes it.
  return true;
}

void CInstanceSocket::Answer(int peer) {
  if (peer < 0) return;
  SendAll(peer, kReply, sizeof(kReply) - 1);
  close(peer);
}

void CInstanceSocket::Close() {
  if (m_fdListen >= 0) close(m_fdListen);
  m_fdListen = -1;
}

}  // namespace cobaltix
