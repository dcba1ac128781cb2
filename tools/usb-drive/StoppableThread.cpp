/*
 * Runs a body on its own thread and ends it by sending the wake signal repeatedly until a done
 * flag, set after the body returns, is seen.
 */
#include "StoppableThread.h"

#include <pthread.h>

#include <chrono>

namespace cobaltix::usbdrive {
namespace {

constexpr auto kWakeInterval = std::chrono::milliseconds(20);

void Wake(int) {}

}  // namespace

StoppableThread::StoppableThread(std::function<void()> body)
    : m_thread([this, body = std::move(body)] {
        body();
        m_done = true;
      }) {}

StoppableThread::~StoppableThread() {
  if (m_thread.joinable()) Stop();
}

void StoppableThread::Stop() {
  // A signal that lands just before the blocking call ends nothing, so it is repeated every 20 ms.
  while (!m_done) {
    ::pthread_kill(m_thread.native_handle(), kWakeSignal);
    std::this_thread::sleep_for(kWakeInterval);
  }
  m_thread.join();
}

void StoppableThread::Interrupt() {
  if (!m_done) ::pthread_kill(m_thread.native_handle(), kWakeSignal);
}

void StoppableThread::InstallWakeHandler() {
  struct sigaction wake {};
  wake.sa_handler = Wake;
  ::sigaction(kWakeSignal, &wake, nullptr);
}

}  // namespace cobaltix::usbdrive
