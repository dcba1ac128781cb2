#pragma once
// Notices drives coming and going: the hot-plug source (watched in the event loop when it
// has a descriptor) and the volume fingerprint ask for a rescan; the tick runs the rescan
// while the wizard's polling switch allows it, at most one per tick. The fingerprint is read
// at every tick without a descriptor; with one the kernel's events tell of every volume
// that comes or goes, and the fingerprint, a safety net then, is read every few seconds:
// reading every block device's folder twice a second is most of what an idle wizard costs.
#include <QObject>
#include <functional>
#include <memory>

#include "app/IDeviceMonitor.h"
#include "platform/IVolumes.h"

class QSocketNotifier;

namespace cobaltix {

class CDeviceWatcher : public QObject {
  Q_OBJECT

 public:
  // rescan runs one scan; false when the wizard ended in it (several devices).
  using Rescan = std::function<bool()>;

  // pollDevices is the wizard's polling switch, read and written by the tick.
  CDeviceWatcher(IVolumes& volumes, std::unique_ptr<IDeviceMonitor> monitor, bool& pollDevices, QObject* parent);
  ~CDeviceWatcher() override;
  Q_DISABLE_COPY_MOVE(CDeviceWatcher)

  // Arms the hot-plug notifier and the poll timer (period in ms).
  void Start(int periodMs, Rescan rescan);
  void Stop();
  bool IsRunning() const { return m_nTimer != 0; }
  bool RescanPending() const { return m_bRescanPending; }

  // Ticks between two readings of the fingerprint while a hot-plug descriptor is watched.
  static constexpr int kFingerprintTicksWithEvents = 10;

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void OnTick();
  void OnMonitorReadable();

  IVolumes& m_volumes;
  std::unique_ptr<IDeviceMonitor> m_monitor;
  bool& m_bPollDevices;
  bool m_bRescanPending = false;
  uint32_t m_dwDriveMask = 0;  // the volume fingerprint seen last
  int m_nTicksToFingerprint = 0;
  QSocketNotifier* m_pNotifier = nullptr;
  int m_nTimer = 0;
  Rescan m_rescan;
};

}  // namespace cobaltix
