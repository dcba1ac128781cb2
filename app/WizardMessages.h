#pragma once
// The wizard's posted messages and timers. Each message is a custom QEvent type with the
// number the design gives it (application range 0x8000 and up), posted with
// QCoreApplication::postEvent; a worker thread reaches a window only this way.
#include <QEvent>
#include <utility>

#include "common/Result.h"

namespace cobaltix {

inline constexpr int WM_APP = 0x8000;
inline constexpr QEvent::Type UM_FWUPDATE_DONE = static_cast<QEvent::Type>(WM_APP + 0x64);   // worker -> progress page
inline constexpr QEvent::Type UM_FWUPDATE_START = static_cast<QEvent::Type>(WM_APP + 0x65);  // progress page -> itself
inline constexpr QEvent::Type UM_NEW_VERSION = static_cast<QEvent::Type>(WM_APP + 0x66);     // wizard -> itself
inline constexpr QEvent::Type UM_SETUP_DOWNLOADED =
    static_cast<QEvent::Type>(WM_APP + 0x67);  // download worker -> dialog
inline constexpr QEvent::Type UM_VERSION_CHECKED =
    static_cast<QEvent::Type>(WM_APP + 0x68);  // version check worker -> wizard
inline constexpr QEvent::Type UM_ACTIVATE =
    static_cast<QEvent::Type>(WM_APP + 0x69);  // instance listener -> wizard: come to the front

// Timer ids and their periods.
inline constexpr int IDT_PROGRESS = 100;
inline constexpr int kProgressPeriodMs = 300;
inline constexpr int IDT_DEVICE_POLL = 101;
inline constexpr int kDevicePollPeriodMs = 500;

// Modal end codes, as the platform's dialogs return them.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Message dialog styles.
inline constexpr unsigned MB_ICONERROR_STYLE = 0x10;
inline constexpr unsigned MB_ICONINFORMATION_STYLE = 0x40;

// A posted message carrying a worker's typed result (the lParam of the design, with its detail).
template <StatusCode Code>
class CResultEvent : public QEvent {
 public:
  CResultEvent(QEvent::Type type, Result<Code> result) : QEvent(type), m_result(std::move(result)) {}
  const Result<Code>& Outcome() const { return m_result; }

 private:
  Result<Code> m_result;
};

}  // namespace cobaltix
