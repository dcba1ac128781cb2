// cobaltixd: the system service that takes the drive steps for the unprivileged wizard and
// command line. Started by D-Bus activation through its systemd unit; ends after a minute
// without calls. It runs on the real drives, or on a simulation named on its command line
// (never taken from its environment, which a unit or a caller could set).
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "bus/FrontEndSteps.h"
#include "common/CSettingsFile.h"
#include "daemon/DriveService.h"
#include "daemon/InstallerUnit.h"
#include "daemon/SystemInhibitorPlatform.h"
#include "firmware/CUpdateHistory.h"
#include "platform/factory/SystemJournalFactory.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/sim/SimPlatformFactory.h"
#include "service/InProcessDriveSteps.h"

namespace {

constexpr char kProgram[] = "cobaltixd";
constexpr char kUsage[] =
    "usage: cobaltixd [--simulation FILE [--history FILE]] [--settings FILE]\n"
    "  --simulation FILE  run on the simulated drives of FILE (tests and demonstrations)\n"
    "  --history FILE     with --simulation: keep the update history in FILE\n"
    "  --settings FILE    check installers against FILE instead of the system's settings (tests)\n"
    "  --idle-exit SECS   end after SECS without calls instead of 60 (tests)\n";
constexpr char kTextInstallerDetached[] =
    "systemd does not manage services here: installers start in a session of their own";
constexpr auto kIdleExit = std::chrono::seconds(60);
// A check waiting for polkit keeps the service up for at most this many idle times (ten
// minutes): an authentication dialog is rarely left open longer, and one that never
// closes must not keep a root service running.
constexpr int kChecksHoldIdleTimes = 10;
constexpr uint64_t kIdleCheckUs = 5ull * 1000 * 1000;
constexpr long kMaxIdleExitSeconds = 24 * 60 * 60;
// Buffers this large come from mmap and go back to the system when freed: a large message
// refused at once leaves no heap behind. (A fixed value also stops glibc raising the
// threshold after the first large free.)
constexpr int kMmapThresholdBytes = 256 * 1024;

struct Options {
  std::string simulation;
  std::string history;
  std::string settings;
  std::chrono::seconds idleExit = kIdleExit;
};

bool ParseSeconds(const char* text, std::chrono::seconds& seconds) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > kMaxIdleExitSeconds) return false;
  seconds = std::chrono::seconds(value);
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--simulation" && i + 1 < argc) {
      options.simulation = argv[++i];
    } else if (arg == "--history" && i + 1 < argc) {
      options.history = argv[++i];
    } else if (arg == "--settings" && i + 1 < argc) {
      options.settings = argv[++i];
    } else if (arg == "--idle-exit" && i + 1 < argc) {
      if (!ParseSeconds(argv[++i], options.idleExit)) return false;
    } else {
      return false;
    }
  }
  return options.history.empty() || !options.simulation.empty();
}

struct IdleWatch {
  cobaltix::DriveService* service;
  std::chrono::seconds idleExit;
  uint64_t checkUs;
};

int OnIdleCheck(sd_event_source* source, uint64_t, void* userdata) {
  auto* watch = static_cast<IdleWatch*>(userdata);
  if (watch->service->IdleFor(watch->idleExit, watch->idleExit * kChecksHoldIdleTimes)) {
    watch->service->Exit();
    return 0;
  }
  sd_event_source_set_time_relative(source, watch->checkUs);
  return sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
}

int OnStopSignal(sd_event_source*, const struct signalfd_siginfo*, void* userdata) {
  static_cast<cobaltix::DriveService*>(userdata)->RequestStop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // systemctl stop and shutdown send SIGTERM: taken through the event loop (which needs it
  // blocked in every thread, so before any starts) so that a running update can end first.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const bool simulated = !options.simulation.empty();
  std::unique_ptr<cobaltix::Platform> platform =
      simulated
          ? std::make_unique<cobaltix::SystemInhibitorPlatform>(cobaltix::CreateSimulatedPlatform(options.simulation))
          : cobaltix::CreateLinuxPlatform();
  std::unique_ptr<cobaltix::ISystemJournal> journal = cobaltix::CreateSystemJournal(simulated);
  // Built as the front ends build their in-process steps; the history path is the one
  // thing the service takes from its own command line rather than the environment.
  std::unique_ptr<cobaltix::InProcessDriveSteps> stepsOwner = cobaltix::FrontEndSteps::MakeInProcess(
      std::move(platform), *journal, kProgram, simulated ? options.history : cobaltix::CUpdateHistory::kDefaultPath);
  cobaltix::InProcessDriveSteps& steps = *stepsOwner;
  // The root-owned settings file, never COBALTIX_SETTINGS: the service's environment is not
  // the place a test or a caller names the publisher it trusts.
  const cobaltix::CSettingsFile settings(options.settings.empty() ? cobaltix::CSettingsFile::kDefaultPath
                                                                  : options.settings);

  sd_event* event = nullptr;
  sd_bus* bus = nullptr;
  int r = sd_event_default(&event);
  if (r >= 0) r = sd_bus_open_system(&bus);
  if (r >= 0) r = sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL);
  if (r < 0) {
    std::fprintf(stderr, "%s: cannot connect to the system bus: %s\n", kProgram, std::strerror(-r));
    sd_bus_unref(bus);
    sd_event_unref(event);
    return 1;
  }
  int status = 0;
  {
    // Where systemd manages services, stopping this one ends every process of its unit: the
    // installer then runs as a unit of its own. Elsewhere nothing ends it with the service.
    const bool installerAsUnit = cobaltix::InstallerUnit::Available(bus);
    if (!installerAsUnit) std::fprintf(stderr, "%s: %s\n", kProgram, kTextInstallerDetached);
    cobaltix::DriveService service(bus, event, steps, settings, installerAsUnit);
    r = service.Publish();
    if (r < 0) {
      std::fprintf(stderr, "%s: cannot take the bus name: %s\n", kProgram, std::strerror(-r));
      status = 1;
    } else {
      const uint64_t idleUs = static_cast<uint64_t>(options.idleExit.count()) * 1000 * 1000;
      IdleWatch watch{&service, options.idleExit, std::min(kIdleCheckUs, idleUs)};
      sd_event_add_signal(event, nullptr, SIGTERM, OnStopSignal, &service);
      sd_event_add_signal(event, nullptr, SIGINT, OnStopSignal, &service);
      sd_event_source* idle = nullptr;
      sd_event_add_time_relative(event, &idle, CLOCK_MONOTONIC, watch.checkUs, 0, OnIdleCheck, &watch);
      r = sd_event_loop(event);
      sd_event_source_unref(idle);
      if (r < 0) status = 1;
    }
  }
  sd_bus_flush_close_unref(bus);
  sd_event_unref(event);
  return status;
}
