#pragma once
// The wizard's server version check, on a worker thread so the window never waits for the
// server. Each check runs a CServerVersion set up with the wizard's time-outs, temporary
// folder and own version; when it ends, the worker calls the completion function (which
// posts to the window), and the window takes the result on its own thread. A newer check
// supersedes a running one; closing cancels every check and joins its worker.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "app/WizardOptions.h"
#include "server/CServerVersion.h"
#include "server/HttpClient.h"

namespace cobaltix {

class CVersionCheck {
 public:
  // Called on the worker once its result is ready; it must only post.
  using Completion = std::function<void()>;

  explicit CVersionCheck(const WizardOptions& options);
  ~CVersionCheck();
  CVersionCheck(const CVersionCheck&) = delete;
  CVersionCheck& operator=(const CVersionCheck&) = delete;

  // The record before any answer: this program's own version, nothing newer.
  CServerVersion Blank() const;
  // Runs one check to its end on the calling thread (no address: no request).
  CServerVersion Run(const std::string& url) const;

  // Starts a check of url on a worker; a check still running is cancelled, and its result
  // will never be taken. With no address there is nothing to ask: false, and the result
  // (nothing newer) is ready at once without a worker or a call of done.
  bool Start(const std::string& url, Completion done);
  // Takes the result of the latest check when it has ended (joining finished workers);
  // false when there is none, or it was taken already.
  bool TakeResult(CServerVersion& result);
  bool IsRunning() const;
  // Raises every cancel flag and joins every worker (the window is closing).
  void CancelAll();

 private:
  struct Check {
    DOWNLOAD_CONTEXT context;  // its bCancel ends the request early
    CServerVersion result;
    std::atomic<bool> finished{false};
    bool taken = false;
    std::thread worker;
  };
  void JoinFinished();

  CServerVersion m_prototype;                  // time-outs, temporary folder and own version, no result
  std::list<std::unique_ptr<Check>> m_checks;  // the last one is the latest
};

}  // namespace cobaltix
