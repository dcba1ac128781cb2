#include "app/CInstanceListener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace cobaltix {

bool CInstanceListener::Start(Activate activate) {
  if (m_thread.joinable()) return true;
  if (!m_socket.Listen()) return false;
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wakeFd < 0) {
    m_socket.Close();
    return false;
  }
  m_activate = std::move(activate);
  m_thread = std::thread(&CInstanceListener::Run, this);
  return true;
}

void CInstanceListener::Stop() {
  if (m_thread.joinable()) {
    uint64_t one = 1;
    ssize_t written = write(m_wakeFd, &one, sizeof one);
    (void)written;  // an eventfd write of 1 cannot block or fail short here
    m_thread.join();
  }
  if (m_wakeFd >= 0) close(m_wakeFd);
  m_wakeFd = -1;
  m_socket.Close();
}

void CInstanceListener::Run() {
  for (;;) {
    pollfd items[2] = {{m_socket.ListenFd(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int ready = poll(items, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (items[1].revents & POLLIN) != 0) return;
    if ((items[0].revents & POLLIN) == 0) continue;
    int peer = -1;
    if (!m_socket.AcceptRequest(&peer)) continue;
    // The answer goes out first: the second start ends at once; the window follows.
    CInstanceSocket::Answer(peer);
    if (m_activate) m_activate();
  }
}

}  // namespace cobaltix
