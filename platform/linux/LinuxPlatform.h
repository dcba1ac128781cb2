/*
 * Gathers the Linux adapters in one object and hands each out as a reference to its interface. The
 * adapters are held by value, so those references are valid only while the platform object lives.
 */
#pragma once
// The real system: SG_IO, sysfs and libudev, mountinfo, power_supply, logind.
#include <memory>

#include "platform/Platform.h"
#include "platform/SystemClock.h"
#include "platform/linux/LinuxDeviceDatabase.h"
#include "platform/linux/LinuxDeviceIo.h"
#include "platform/linux/LinuxPower.h"
#include "platform/linux/LinuxSleepInhibitor.h"
#include "platform/linux/LinuxVolumes.h"

namespace cobaltix {

class LinuxPlatform : public Platform {
 public:
  IDeviceIo& Io() override { return m_io; }
  IDeviceDatabase& Database() override { return m_database; }
  IVolumes& Volumes() override { return m_volumes; }
  IPower& Power() override { return m_power; }
  IClock& Clock() override { return m_clock; }
  ISleepInhibitor& SleepInhibitor() override { return m_sleepInhibitor; }
  bool IsSimulated() const override { return false; }

 private:
  // Each is default-constructed, so it works on its own default paths and libraries.
  LinuxDeviceIo m_io;
  LinuxDeviceDatabase m_database;
  LinuxVolumes m_volumes;
  LinuxPower m_power;
  SystemClock m_clock;
  LinuxSleepInhibitor m_sleepInhibitor;
};

std::unique_ptr<Platform> CreateLinuxPlatform();

}  // namespace cobaltix
