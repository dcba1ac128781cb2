#include "common/CSignalHold.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace cobaltix {
namespace {

// Terminating signals first: after the first one caught, the others are raised again in
// this order when the hold ends.
constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr int kHeldCount = sizeof kHeldSignals / sizeof kHeldSignals[0];

// A signal handler has no context to be handed: these are the process's.
std::atomic<int> g_caught{0};
std::atomic<unsigned> g_pending{0};  // bit i: kHeldSignals[i] was caught
std::atomic<int> g_first{0};         // the signal caught first takes effect first
// Guards the nesting depth and the saved dispositions.
std::mutex g_mutex;
int g_depth = 0;
struct sigaction g_previous[kHeldCount];
bool g_installed[kHeldCount];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free,
              "used in a signal handler");

void OnHeldSignal(int signal) {
  const int saved = errno;
  for (int i = 0; i < kHeldCount; ++i) {
    if (kHeldSignals[i] == signal) g_pending.fetch_or(1u << i);
  }
  int none = 0;
  g_first.compare_exchange_strong(none, signal);
  if (g_caught.fetch_add(1) >= 1) {
    // write() is safe here; a short write only cuts the notice.
    (void)!::write(STDERR_FILENO, kTextCannotInterrupt, sizeof kTextCannotInterrupt - 1);
  }
  errno = saved;
}

}  // namespace

CSignalHold::CSignalHold() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_depth++ > 0) return;
  g_caught = 0;
  g_pending = 0;
  g_first = 0;
  struct sigaction action {};
  action.sa_handler = OnHeldSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kHeldCount; ++i) {
    g_installed[i] = false;
    if (sigaction(kHeldSignals[i], nullptr, &g_previous[i]) != 0) continue;
    // A signal the program was told to ignore (nohup) stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN && (g_previous[i].sa_flags & SA_SIGINFO) == 0) continue;
    g_installed[i] = sigaction(kHeldSignals[i], &action, nullptr) == 0;
  }
}

CSignalHold::~CSignalHold() {
  unsigned pending = 0;
  int first = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_depth > 0) return;
    for (int i = 0; i < kHeldCount; ++i) {
      if (g_installed[i]) sigaction(kHeldSignals[i], &g_previous[i], nullptr);
      g_installed[i] = false;
    }
    pending = g_pending.exchange(0);
    first = g_first.exchange(0);
  }
  if (first != 0) ::raise(first);
  // With the earlier handling back, a kept SIGTERM now ends the program as it would have.
  for (int i = 0; i < kHeldCount; ++i) {
    if ((pending & (1u << i)) != 0 && kHeldSignals[i] != first) ::raise(kHeldSignals[i]);
  }
}

int CSignalHold::CaughtCount() { return g_caught; }

}  // namespace cobaltix
