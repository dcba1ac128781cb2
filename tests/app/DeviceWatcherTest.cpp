// The watcher that turns hot-plug events and volume changes into scans, on a real Qt event
// loop with 1 ms ticks. With a hot-plug descriptor the events drive the scans and the volume
// fingerprint is read far less often, yet still notices a change no event told of.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app/CDeviceWatcher.h"

namespace cobaltix {
namespace {

// A hot-plug source over a pipe: a byte written is an event. Without a pipe it has no
// descriptor, and the watcher asks it at every tick.
class PipeMonitor : public IDeviceMonitor {
 public:
  explicit PipeMonitor(bool withDescriptor) {
    if (withDescriptor && pipe(m_fds) != 0) m_fds[0] = m_fds[1] = -1;
  }
  ~PipeMonitor() override {
    for (int fd : m_fds) {
      if (fd >= 0) close(fd);
    }
  }
  PipeMonitor(const PipeMonitor&) = delete;
  PipeMonitor& operator=(const PipeMonitor&) = delete;
  int Fd() const override { return m_fds[0]; }
  bool TakeEvents() override {
    if (m_fds[0] < 0) return false;
    char byte;
    return read(m_fds[0], &byte, 1) == 1;
  }
  void Event() { [[maybe_unused]] ssize_t n = write(m_fds[1], "e", 1); }

 private:
  int m_fds[2] = {-1, -1};
};

class CountingVolumes : public IVolumes {
 public:
  std::vector<VolumeRecord> ListVolumes() override {
    ++m_reads;
    return m_volumes;
  }
  bool Unmount(const std::string&) override { return true; }
  Handle OpenExclusive(const std::string&, bool*) override { return kInvalidHandle; }
  void Close(Handle) override {}
  void NotifyChange(const std::string&) override {}
  void MarkUnderUpdate(const STORAGE_DEVICE_NUMBER&, bool) override {}
  std::vector<VolumeRecord> m_volumes;
  int m_reads = 0;
};

// One watcher with its volumes, monitor and count of scans.
struct Watched {
  explicit Watched(bool withDescriptor) {
    auto source = std::make_unique<PipeMonitor>(withDescriptor);
    monitor = source.get();
    watcher = std::make_unique<CDeviceWatcher>(volumes, std::move(source), polling, nullptr);
    watcher->Start(1, [this] {
      ++scans;
      return true;
    });
  }
  CountingVolumes volumes;
  PipeMonitor* monitor = nullptr;
  bool polling = true;
  int scans = 0;
  std::unique_ptr<CDeviceWatcher> watcher;
};

void RunFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Runs the loop until done() holds, for 10 s at most; whether it held.
template <typename Done>
bool RunUntil(Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return done();
}

TEST(DeviceWatcher, WithEventsTheFingerprintIsReadFarLessOften) {
  // Side by side in one loop, so both get the same ticks however busy the machine is.
  Watched events(true);
  Watched polled(false);
  const int before = events.volumes.m_reads;
  ASSERT_TRUE(RunUntil([&] { return polled.volumes.m_reads >= 200; }));
  const int withEvents = events.volumes.m_reads - before;
  EXPECT_GE(withEvents, 1) << "the fingerprint is never read";
  EXPECT_LT(withEvents * 4, polled.volumes.m_reads) << withEvents << " readings against " << polled.volumes.m_reads;
  EXPECT_EQ(events.scans + polled.scans, 0) << "scans without any change";
}

TEST(DeviceWatcher, EventsAndVolumeChangesBringAScan) {
  struct Case {
    const char* what;
    bool withDescriptor;
    bool event;  // otherwise a volume appears with no event told of it
  };
  for (const Case& c : {Case{"hot-plug event", true, true}, Case{"volume change, events watched", true, false},
                        Case{"volume change, polled", false, false}}) {
    SCOPED_TRACE(c.what);
    Watched w(c.withDescriptor);
    RunFor(20);
    if (c.event) {
      w.monitor->Event();
    } else {
      w.volumes.m_volumes.push_back(VolumeRecord{"sdz1", {}});
    }
    EXPECT_TRUE(RunUntil([&] { return w.scans == 1; })) << w.scans;
  }
}

TEST(DeviceWatcher, AChangeWaitsWhileScanningIsOff) {
  Watched w(true);
  RunFor(20);
  w.polling = false;
  w.monitor->Event();
  RunFor(50);
  EXPECT_EQ(w.scans, 0);
  w.polling = true;
  EXPECT_TRUE(RunUntil([&] { return w.scans == 1; }));
}

}  // namespace
}  // namespace cobaltix
