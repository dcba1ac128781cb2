#pragma once
// Kernel block-device events through libudev's netlink monitor (subsystem "block").
#include "app/IDeviceMonitor.h"

struct udev;
struct udev_monitor;

namespace cobaltix {

class CUdevApi;

class CUdevMonitor : public IDeviceMonitor {
 public:
  explicit CUdevMonitor(CUdevApi& api);
  ~CUdevMonitor() override;
  CUdevMonitor(const CUdevMonitor&) = delete;
  CUdevMonitor& operator=(const CUdevMonitor&) = delete;

  // False when libudev or the netlink socket is unavailable; polling still works then.
  bool Start();
  int Fd() const override { return m_nFd; }
  bool TakeEvents() override;

 private:
  CUdevApi& m_api;
  udev* m_pUdev = nullptr;
  udev_monitor* m_pMonitor = nullptr;
  int m_nFd = -1;
};

}  // namespace cobaltix
