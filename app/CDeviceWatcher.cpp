#include "app/CDeviceWatcher.h"

#include <QSocketNotifier>
#include <QTimerEvent>

#include "app/CPollingPause.h"
#include "app/LogicalDriveMask.h"

namespace cobaltix {

CDeviceWatcher::CDeviceWatcher(IVolumes& volumes, std::unique_ptr<IDeviceMonitor> monitor, bool& pollDevices,
                               QObject* parent)
    : QObject(parent), m_volumes(volumes), m_monitor(std::move(monitor)), m_bPollDevices(pollDevices) {
  m_dwDriveMask = LogicalDriveMask(m_volumes);
}

CDeviceWatcher::~CDeviceWatcher() { Stop(); }

void CDeviceWatcher::Start(int periodMs, Rescan rescan) {
  m_rescan = std::move(rescan);
  if (m_monitor && m_monitor->Fd() >= 0 && m_pNotifier == nullptr) {
    m_pNotifier = new QSocketNotifier(m_monitor->Fd(), QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnMonitorReadable(); });
  }
  if (m_nTimer == 0) m_nTimer = startTimer(periodMs);
}

void CDeviceWatcher::Stop() {
  if (m_nTimer != 0) killTimer(m_nTimer);
  m_nTimer = 0;
  if (m_pNotifier != nullptr) m_pNotifier->setEnabled(false);
}

void CDeviceWatcher::timerEvent(QTimerEvent* event) {
  if (event->timerId() == m_nTimer) {
    OnTick();
    return;
  }
  QObject::timerEvent(event);
}

void CDeviceWatcher::OnTick() {
  // The fingerprint is updated even while scanning is not allowed; the request stays pending.
  if (--m_nTicksToFingerprint <= 0) {
    m_nTicksToFingerprint = m_pNotifier != nullptr ? kFingerprintTicksWithEvents : 1;
    uint32_t mask = LogicalDriveMask(m_volumes);
    if (mask != m_dwDriveMask) {
      m_bRescanPending = true;
      m_dwDriveMask = mask;
    }
  }
  // A source without a descriptor (the simulation file) is asked at every tick.
  if (m_monitor && m_monitor->Fd() < 0 && m_monitor->TakeEvents()) m_bRescanPending = true;
  if (m_bRescanPending && m_bPollDevices) {
    m_bRescanPending = false;
    // Off for the length of the scan: its message runs a loop of its own, and a tick
    // arriving meanwhile must not start a second scan. A scan that ended the wizard
    // leaves it off.
    CPollingPause pause(m_bPollDevices);
    if (m_rescan && !m_rescan()) pause.HandOver();
  }
}

void CDeviceWatcher::OnMonitorReadable() {
  if (m_monitor && m_monitor->TakeEvents()) m_bRescanPending = true;
}

}  // namespace cobaltix
