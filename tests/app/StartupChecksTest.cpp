// The start-up preconditions: kernel release, firewall, remote session, and the
// single-instance socket between two starts.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/CInstanceSocket.h"
#include "app/SystemChecks.h"

namespace cobaltix {
namespace {

// The limit is 3.10, compared as numbers: 3.9.11 fails because 9 is below 10, though "3.9" sorts
// after "3.10" as text, and 10.2.1 passes. The major number decides first, so 4.0 passes with a
// minor of 0. A release without a minor number, such as "3" or "3.", is refused.
TEST(SupportedKernel, ReleasesAroundTheLimit) {
  struct Case {
    const char* release;
    bool supported;
  } cases[] = {
      {"6.1.0-18-amd64", true},
      {"3.10.0-1160.el7.x86_64", true},
      {"3.9.11", false},
      {"2.6.32", false},
      {"4.0", true},
      {"10.2.1", true},
      {"3.10", true},
      {"3", false},
      {"", false},
      {"abc", false},
      {"3.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSupportedKernelRelease(c.release), c.supported) << c.release;
  // This machine runs a kernel the tests were written for.
  EXPECT_TRUE(IsSupportedOS());
}

TEST(Firewall, LinuxHasNoneToScope) { EXPECT_FALSE(IsFirewallOS()); }

TEST(RemoteSession, SshVariablesMarkIt) {
  // Copied into strings because later setenv and unsetenv calls may invalidate what getenv
  // returned. The tests may themselves run over SSH, so both variables are cleared before the
  // first check and put back at the end.
  std::string savedConnection = std::getenv("SSH_CONNECTION") ? std::getenv("SSH_CONNECTION") : "";
  std::string savedClient = std::getenv("SSH_CLIENT") ? std::getenv("SSH_CLIENT") : "";
  unsetenv("SSH_CONNECTION");
  unsetenv("SSH_CLIENT");
  EXPECT_FALSE(IsRemoteSession());
  setenv("SSH_CLIENT", "10.0.0.1 5000 22", 1);
  EXPECT_TRUE(IsRemoteSession());
  // Removed first, so that the next check rests on SSH_CONNECTION alone.
  unsetenv("SSH_CLIENT");
  setenv("SSH_CONNECTION", "10.0.0.1 5000 10.0.0.2 22", 1);
  EXPECT_TRUE(IsRemoteSession());
  unsetenv("SSH_CONNECTION");
  if (!savedConnection.empty()) setenv("SSH_CONNECTION", savedConnection.c_str(), 1);
  if (!savedClient.empty()) setenv("SSH_CLIENT", savedClient.c_str(), 1);
}

// The process id keeps test runs going on at the same time apart, and what keeps the tests of one
// run apart.
std::string UniqueName(const char* what) {
  return std::string("cobaltix-test-") + what + "-" + std::to_string(getpid());
}

TEST(InstanceSocket, FreeNameThenTakenWhileListening) {
  CInstanceSocket first(UniqueName("taken"));
  EXPECT_TRUE(first.IsNameFree());
  ASSERT_TRUE(first.Listen());
  CInstanceSocket second(first.Name());
  EXPECT_FALSE(second.IsNameFree());
  EXPECT_FALSE(second.Listen());
  first.Close();
  // The same object said the name was taken before, so the answer has to be found afresh at each
  // call.
  EXPECT_TRUE(second.IsNameFree());
}

TEST(InstanceSocket, RunningInstanceAnswersActivation) {
  CInstanceSocket running(UniqueName("answer"));
  ASSERT_TRUE(running.Listen());
  std::atomic<bool> answered{false};
  // AskToActivate waits for its answer, up to 5000 ms here, so it needs its own thread while this
  // one accepts and answers.
  std::thread second([&] { answered = CInstanceSocket(running.Name()).AskToActivate(5000); });
  int peer = -1;
  // Up to 500 tries with 10 ms between them, about the 5 s the asking side waits.
  for (int i = 0; i < 500 && peer < 0; ++i) {
    if (!running.AcceptRequest(&peer)) usleep(10000);
  }
  ASSERT_GE(peer, 0);
  CInstanceSocket::Answer(peer);
  second.join();
  EXPECT_TRUE(answered);
}

TEST(InstanceSocket, SilentHolderIsAnotherUser) {
  CInstanceSocket running(UniqueName("silent"));
  ASSERT_TRUE(running.Listen());
  // The holder never accepts: the second start gives up after its time-out.
  EXPECT_FALSE(CInstanceSocket(running.Name()).AskToActivate(100));
  // A name nobody listens on is not an instance either.
  EXPECT_FALSE(CInstanceSocket(UniqueName("nobody")).AskToActivate(100));
}

TEST(InstanceSocket, MalformedRequestIsDropped) {
  CInstanceSocket running(UniqueName("garbage"));
  ASSERT_TRUE(running.Listen());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = running.Name();
  // An abstract socket name: byte 0 of sun_path stays zero from the initialisation and the name
  // starts at byte 1. The length passed to connect must end with the name, since trailing zeros
  // would count as part of it; a 26-byte name gives 2 + 1 + 26 = 29.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
            0);
  // MSG_NOSIGNAL turns a connection already closed into a failed send instead of a SIGPIPE that
  // would end the test program.
  ASSERT_EQ(send(fd, "HELLO\n", 6, MSG_NOSIGNAL), 6);
  int peer = -1;
  bool accepted = false;
  for (int i = 0; i < 100 && !accepted; ++i) {
    accepted = running.AcceptRequest(&peer);
    if (peer < 0) usleep(5000);
    if (!accepted && peer < 0) {
      // The request was read and refused, or is not there yet; stop once the peer saw EOF.
      char c;
      // With MSG_DONTWAIT a connection still open but silent gives -1 and the loop goes on; 0
      // means the other end has closed it.
      if (recv(fd, &c, 1, MSG_DONTWAIT) == 0) break;
    }
  }
  EXPECT_FALSE(accepted);
  close(fd);
}

}  // namespace
}  // namespace cobaltix
