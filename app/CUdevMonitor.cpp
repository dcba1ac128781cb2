/*
 * Condenses libudev's block-device messages into one yes-or-no answer. Start opens the context,
 * the monitor and its descriptor in that order, and TakeEvents then drains what has queued up.
 * Without a monitor, TakeEvents reports no change.
 */
#include "app/CUdevMonitor.h"

#include <cstring>

#include "platform/linux/CUdevApi.h"

namespace cobaltix {

CUdevMonitor::CUdevMonitor(CUdevApi& api) : m_api(api) {}

CUdevMonitor::~CUdevMonitor() {
  if (m_pMonitor != nullptr) m_api.MonitorUnref(m_pMonitor);
  if (m_pUdev != nullptr) m_api.Unref(m_pUdev);
}

bool CUdevMonitor::Start() {
  if (!m_api.IsLoaded() && m_api.Load().Failed()) return false;
  m_pUdev = m_api.New();
  if (m_pUdev == nullptr) return false;
  // "udev" events come after the rules ran, so the volume is there when we rescan.
  m_pMonitor = m_api.MonitorNewFromNetlink(m_pUdev, "udev");
  if (m_pMonitor == nullptr) return false;
  // libudev wants the filter in place before the monitor starts listening.
  if (m_api.MonitorFilterAddMatchSubsystemDevtype(m_pMonitor, "block", nullptr) < 0 ||
      m_api.MonitorEnableReceiving(m_pMonitor) < 0) {
    // With the monitor gone, TakeEvents returns false at once; the context stays for the
    // destructor.
    m_api.MonitorUnref(m_pMonitor);
    m_pMonitor = nullptr;
    return false;
  }
  m_nFd = m_api.MonitorGetFd(m_pMonitor);
  return m_nFd >= 0;
}

bool CUdevMonitor::TakeEvents() {
  if (m_pMonitor == nullptr) return false;
  bool changed = false;
  // The monitor's socket is non-blocking: receive until it is empty.
  for (int i = 0; i < 256; ++i) {
    // One call takes at most 256 messages, and the rest wait for the next.
    udev_device* device = m_api.MonitorReceiveDevice(m_pMonitor);
    if (device == nullptr) break;
    const char* action = m_api.DeviceGetAction(device);
    const char* devtype = m_api.DeviceGetDevtype(device);
    bool isVolume = devtype != nullptr && (std::strcmp(devtype, "disk") == 0 || std::strcmp(devtype, "partition") == 0);
    // Other actions are consumed without asking for a rescan; an add and a remove in one batch
    // give a single true.
    if (isVolume && action != nullptr && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
      changed = true;
    }
    m_api.DeviceUnref(device);
  }
  return changed;
}

}  // namespace cobaltix
