#pragma once
// Keeps the wizard's device scans off while it lives. A modal dialog, a question or a scan
// runs an event loop of its own, and a scan started by a tick inside it would change the
// drive list (and the page) under it. At its end the switch goes back to what it was,
// unless the holder handed it over: to the page shown next, which sets it for that page,
// or to the end of the wizard, after which nothing scans any more.
namespace cobaltix {

class CPollingPause {
 public:
  explicit CPollingPause(bool& polling) noexcept;
  ~CPollingPause();
  CPollingPause(const CPollingPause&) = delete;
  CPollingPause& operator=(const CPollingPause&) = delete;

  // The switch stays as it is when the pause ends: whoever comes next decides it.
  void HandOver() noexcept { m_restore = false; }

 private:
  bool& m_polling;
  const bool m_saved;
  bool m_restore = true;
};

}  // namespace cobaltix
