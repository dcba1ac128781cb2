#pragma once
// The running wizard's side of the single-instance socket, answered on a thread of its own:
// a second start by the same user gets its answer at once, whatever the window is doing
// (a modal loop, a long scan), and the window is then asked to come to the front.
#include <functional>
#include <string>
#include <thread>

#include "app/CInstanceSocket.h"

namespace cobaltix {

class CInstanceListener {
 public:
  // Called on the listener thread after a same-user request was answered; it must only post.
  using Activate = std::function<void()>;

  explicit CInstanceListener(std::string name) : m_socket(std::move(name)) {}
  ~CInstanceListener() { Stop(); }
  CInstanceListener(const CInstanceListener&) = delete;
  CInstanceListener& operator=(const CInstanceListener&) = delete;

  // Takes the name and starts answering; false when the name is taken or no thread could run.
  bool Start(Activate activate);
  // Stops answering, joins the thread and gives up the name.
  void Stop();
  bool IsListening() const { return m_socket.IsListening(); }

 private:
  void Run();

  CInstanceSocket m_socket;
  Activate m_activate;
  int m_wakeFd = -1;  // an eventfd that ends the thread's wait
  std::thread m_thread;
};

}  // namespace cobaltix
