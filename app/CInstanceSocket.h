#pragma once
// The single-instance marker: an abstract UNIX socket. The running wizard holds it bound
// and listening; a second start finds the name taken, connects and asks the running wizard
// to come to the front. Both sides check with SO_PEERCRED that the other runs as the same
// user, so another user's instance (or a squatter on the name) is never asked or obeyed.
#include <string>

namespace cobaltix {

inline constexpr const char* kInstanceName = "Global\\PARVELIN201802";
inline constexpr int kInstanceAnswerTimeoutMs = 3000;

class CInstanceSocket {
 public:
  explicit CInstanceSocket(std::string name = kInstanceName) : m_strName(std::move(name)) {}
  ~CInstanceSocket() { Close(); }
  CInstanceSocket(const CInstanceSocket&) = delete;
  CInstanceSocket& operator=(const CInstanceSocket&) = delete;

  // True when nobody holds the name now (a bind succeeded and was given up again).
  bool IsNameFree() const;
  enum class Reply {
    kActivated,  // the holder answered: it is this user's and came to the front
    kOtherUser,  // the holder runs as another user (or could not be reached)
    kNoAnswer,   // the holder is this user's but did not answer in time
  };
  // Asks the instance holding the name to come to the front.
  Reply Ask(int timeoutMs = kInstanceAnswerTimeoutMs) const;
  // True when it answered (Ask gave kActivated).
  bool AskToActivate(int timeoutMs = kInstanceAnswerTimeoutMs) const { return Ask(timeoutMs) == Reply::kActivated; }

  // Binds and listens, so later starts find this instance. False when the name is taken.
  bool Listen();
  bool IsListening() const { return m_fdListen >= 0; }
  int ListenFd() const { return m_fdListen; }
  // Takes one pending request: true when a same-user peer asked to activate. The caller
  // brings its window forward, then calls Answer(peer).
  bool AcceptRequest(int* peer);
  static void Answer(int peer);
  void Close();

  const std::string& Name() const { return m_strName; }

 private:
  std::string m_strName;
  int m_fdListen = -1;
};

}  // namespace cobaltix
