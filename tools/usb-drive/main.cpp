// cobaltix-usb-drive: a USB drive in user space. It serves the simulated layer's bridge and
// drive model on FunctionFS, so a real kernel (dummy_hcd, usb-storage) sees a USB disk of
// the simulation file's vendor whose ATA PASS-THROUGH blocks reach the model and whose reads
// and writes reach a raw image. A test tool; see kUsbDriveUsage.
//
// Threads: the main thread sets up, names the disk and waits for SIGTERM; one thread
// answers ep0 (GET MAX LUN, reset), one runs the Bulk-Only Transport. Both are stopped by
// a flag and a signal that ends their blocked read or write (StoppableThread).
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BackingImage.h"
#include "BulkOnlyTransport.h"
#include "CommandLogFile.h"
#include "DriveDescription.h"
#include "FunctionFsControl.h"
#include "FunctionFsEndpoints.h"
#include "KernelDisk.h"
#include "ScsiTarget.h"
#include "StoppableThread.h"
#include "UsbDriveOptions.h"
#include "UsbGadget.h"
#include "platform/sim/SimDrive.h"

namespace cobaltix::usbdrive {
namespace {

constexpr int kExitUsage = 1;
constexpr int kExitBadFile = 2;
constexpr int kExitNoGadget = 3;
constexpr int kExitNoDisk = 4;
// The kernel's enumeration and first reads under an emulated machine take a few seconds.
constexpr auto kDiskTimeout = std::chrono::seconds(60);
constexpr auto kDiskPoll = std::chrono::milliseconds(20);
constexpr auto kRetryAfterEndpointFailure = std::chrono::milliseconds(10);

std::string UniqueSerial() {
  char text[32];
  std::snprintf(text, sizeof text, "CX%08X%08X", static_cast<unsigned>(::getpid()),
                static_cast<unsigned>(std::time(nullptr)));
  return text;
}

int Run(const UsbDriveOptions& options) {
  std::string error;
  std::optional<SimDiskConfig> config = LoadDriveSection(options.simulation, options.disk, &error);
  BackingImage backing;
  CommandLogFile log;
  if (!config || !backing.Open(options.backing, &error)) {
    std::fprintf(stderr, "cobaltix-usb-drive: %s\n", error.c_str());
    return kExitBadFile;
  }
  if (!options.log.empty() && !log.Open(options.log)) {
    std::fprintf(stderr, "cobaltix-usb-drive: %s: %s\n", options.log.c_str(), std::strerror(errno));
    return kExitBadFile;
  }
  std::optional<std::string> udc = options.udc;
  if (options.udc.empty()) udc = UsbGadget::OnlyController(&error);
  if (!udc) {
    std::fprintf(stderr, "cobaltix-usb-drive: %s\n", error.c_str());
    return kExitNoGadget;
  }

  // SIGTERM and SIGINT are taken by sigwait on this thread alone; the workers inherit the
  // mask.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  StoppableThread::InstallWakeHandler();

  const InquiryIdentity inquiry = InquiryOf(*config);
  GadgetIdentity identity{config->vid, config->pid, inquiry.vendor, inquiry.product, UniqueSerial()};
  UsbGadget gadget;
  FunctionFsControl control;
  FunctionFsEndpoints endpoints;
  if (!gadget.Create(identity, &error) || !control.Open(gadget.FunctionFsPath(), &error) ||
      !endpoints.Open(gadget.FunctionFsPath(), &error)) {
    std::fprintf(stderr, "cobaltix-usb-drive: %s\n", error.c_str());
    return kExitNoGadget;
  }

  SimDrive drive(*config);
  ScsiTarget target(drive, backing.Fd(), backing.Bytes(), inquiry);
  BulkOnlyTransport transport(endpoints, target, options.log.empty() ? nullptr : &log);
  std::atomic<bool> stop{false};
  StoppableThread bulkThread([&] {
    bool unplugged = false;
    while (!stop) {
      if (transport.ServeOne() == BulkOnlyTransport::Step::kEndpointFailed) {
        // Not yet enabled, reset, unbound or being stopped: try again unless stopping.
        std::this_thread::sleep_for(kRetryAfterEndpointFailure);
        continue;
      }
      if (!unplugged && target.DriveDetached()) {
        // The model's drive went away after answering: the host sees a real unplug.
        unplugged = true;
        gadget.Unbind();
        std::fprintf(stderr, "cobaltix-usb-drive: the drive detached itself; unbound\n");
      }
    }
  });

  StoppableThread controlThread([&] {
    control.Serve(stop, [&] {
      transport.Reset();
      bulkThread.Interrupt();
    });
  });

  int status = 0;
  if (!gadget.Bind(*udc, &error)) {
    std::fprintf(stderr, "cobaltix-usb-drive: %s\n", error.c_str());
    status = kExitNoGadget;
  } else {
    std::optional<std::string> disk;
    const auto deadline = std::chrono::steady_clock::now() + kDiskTimeout;
    while (!(disk = FindUsbDisk(identity.serial)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kDiskPoll);
    }
    if (!disk) {
      std::fprintf(stderr, "cobaltix-usb-drive: the kernel made no disk of the gadget within %lld s\n",
                   static_cast<long long>(kDiskTimeout.count()));
      status = kExitNoDisk;
    } else {
      log.SetDevicePath("/dev/" + *disk);
      std::printf("READY /dev/%s\n", disk->c_str());
      std::fflush(stdout);
      int signal = 0;
      ::sigwait(&ending, &signal);
    }
  }
  stop = true;
  gadget.Unbind();
  bulkThread.Stop();
  controlThread.Stop();
  return status;
}

}  // namespace
}  // namespace cobaltix::usbdrive

int main(int argc, char** argv) {
  using namespace cobaltix::usbdrive;
  std::string error;
  const std::optional<UsbDriveOptions> options =
      UsbDriveOptions::Parse(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "cobaltix-usb-drive: %s\n%s", error.c_str(), kUsbDriveUsage);
    return kExitUsage;
  }
  return Run(*options);
}
