#pragma once
// Hot-plug notifications for the wizard: each add or remove of a disk or partition asks
// for a rescan. The wizard watches Fd() in its event loop when there is one, and also asks
// at every poll tick (the simulated layer has no descriptor).
namespace cobaltix {

class IDeviceMonitor {
 public:
  virtual ~IDeviceMonitor() = default;
  // A descriptor that becomes readable when events are pending, or -1.
  virtual int Fd() const = 0;
  // Consumes pending events; true when a disk or partition arrived or left.
  virtual bool TakeEvents() = 0;
};

}  // namespace cobaltix
