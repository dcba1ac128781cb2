#pragma once
// The host side of the bulk endpoints for tests: what the host sends on OUT is queued
// beforehand, and everything the device does on IN and every halt is written down in order.
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "IBulkEndpoints.h"

namespace cobaltix::usbdrive::test {

class ScriptedHost : public IBulkEndpoints {
 public:
  void Queue(std::vector<uint8_t> transfer) { m_out.push_back(std::move(transfer)); }

  // Runs when the device takes the transfer after the next one (the data after a wrapper).
  std::function<void()> onSecondReceive;

  bool Receive(uint8_t* data, size_t length, size_t* received) override {
    if (++m_receives == 2 && onSecondReceive) onSecondReceive();
    if (m_out.empty()) {
      errno = ESHUTDOWN;
      return false;
    }
    std::vector<uint8_t>& next = m_out.front();
    const size_t n = std::min(length, next.size());
    std::copy_n(next.begin(), n, data);
    *received = n;
    next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
    // A transfer ends at its end or when the device's buffer is full.
    if (next.empty()) m_out.pop_front();
    return true;
  }
  bool Send(const uint8_t* data, size_t length) override {
    m_in.emplace_back(data, data + length);
    m_events.push_back("in " + std::to_string(length));
    return true;
  }
  bool HaltIn() override {
    m_events.emplace_back("halt-in");
    return true;
  }
  bool HaltOut() override {
    m_events.emplace_back("halt-out");
    return true;
  }

  // Everything sent on IN, oldest first; the device's steps ("in 36", "halt-in", ...).
  std::deque<std::vector<uint8_t>>& In() { return m_in; }
  std::vector<std::string>& Events() { return m_events; }
  size_t PendingOut() const { return m_out.size(); }

 private:
  std::deque<std::vector<uint8_t>> m_out;
  std::deque<std::vector<uint8_t>> m_in;
  std::vector<std::string> m_events;
  int m_receives = 0;
};

}  // namespace cobaltix::usbdrive::test
