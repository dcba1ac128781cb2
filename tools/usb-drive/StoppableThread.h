#pragma once
// A thread that runs until its owner stops it: Stop() sends the wake signal until the body
// has returned (the signal ends whatever read or write it is blocked in, since its handler
// is installed without SA_RESTART), then joins. The body checks its own stop flag.
#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

namespace cobaltix::usbdrive {

inline constexpr int kWakeSignal = SIGUSR1;

class StoppableThread {
 public:
  explicit StoppableThread(std::function<void()> body);
  ~StoppableThread();
  StoppableThread(const StoppableThread&) = delete;
  StoppableThread& operator=(const StoppableThread&) = delete;

  void Stop();
  // Ends the system call the thread is blocked in now, if any.
  void Interrupt();
  // Installs the wake signal's handler; once per process, before the first thread.
  static void InstallWakeHandler();

 private:
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

}  // namespace cobaltix::usbdrive
