#include "cli/FirmwareCheck.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "cli/CliCommands.h"
#include "common/StatusCodes.h"
#include "common/StringTable.h"
#include "device/DriveEnumeration.h"
#include "device/DriveIdentity.h"
#include "device/MicrocodeSupport.h"
#include "firmware/CFirmwareTransfer.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/FirmwareImage.h"
#include "firmware/SegmentPlan.h"

namespace cobaltix::cli {

FirmwareCheck CheckFirmware(Platform& platform, const std::string& firmwareFolder) {
  FirmwareCheck check;
  VolumeTable volumes;
  std::vector<DEVICE_INFO> devices;
  EnumDevices(platform, volumes, devices);

  if (devices.empty()) {
    if (!platform.IsSimulated() && geteuid() != 0) {
      std::fprintf(stderr, "cobaltix-cli: drives can only be opened as root; run cobaltix-cli as root to see them.\n");
    }
    check.exitStatus = kExitNoDevice;
    check.report.outcome = "noDevice";
    check.report.message = GetLocalString(kLanguageEnglish, kStrNoDevice);
    return check;
  }
  if (devices.size() > 1) {
    check.exitStatus = kExitSeveralDevices;
    check.report.outcome = "severalDevices";
    check.report.message = GetLocalString(kLanguageEnglish, kStrPluralDevices);
    return check;
  }

  check.device = devices.front();
  const DriveIdentity identity = ReadDriveIdentity(check.device.IdentifyData);
  check.report.model = identity.model;
  check.report.revision = identity.revision;
  check.report.microcode = ReadMicrocodeSupport(check.device.IdentifyData);

  std::string imagePath;
  switch (LookupFirmware(firmwareFolder, check.device, imagePath, &check.newestRevision)) {
    case FWCAT_FOUND: {
      check.report.imagePath = imagePath;
      // An image the update would refuse is reported now, before anything is locked.
      const ImageCheck image = CheckFirmwareImage(firmwareFolder, imagePath);
      if (image.result.Failed()) {
        check.exitStatus = kExitImageUnusable;
        check.report.outcome = "imageUnusable";
        check.report.status = image.result.value();
        check.report.message = GetLocalString(kLanguageEnglish, kStrUnexpectedError);
        check.report.detail = image.result.detail();
        break;
      }
      check.exitStatus = kExitOk;
      check.imageFound = true;
      check.imagePath = image.realPath;
      check.report.outcome = "available";
      check.report.message = kTextUpdateAvailable;
      // The segment size the update would send it in, from the drive's words and the queue.
      {
        DiskFacts facts;
        const uint32_t queue =
            platform.Database().DescribeDisk(check.device.UsbInfo.DevicePath, &facts) ? QueueTransferLimit(facts) : 0;
        std::error_code error;
        const uintmax_t bytes = std::filesystem::file_size(check.imagePath, error);
        const SegmentPlan plan =
            PlanSegments(*check.report.microcode, queue, error ? 0 : static_cast<uint32_t>(bytes / kImageBlockSize));
        if (plan.ok) check.report.segmentBlocks = plan.blocks;
        check.report.segmentPlan = plan.detail;
      }
      break;
    }
    case FWCAT_LATEST:
      check.exitStatus = kExitAlreadyLatest;
      check.report.outcome = "latest";
      check.report.message = GetLocalString(kLanguageEnglish, kStrAlreadyLatest);
      break;
    case FWCAT_NO_PATH:
      check.exitStatus = kExitNoUpdate;
      check.report.outcome = "noUpdate";
      check.report.message = GetLocalString(kLanguageEnglish, kStrNoUpdateNeeded);
      break;
    default:
      check.exitStatus = kExitNotSupported;
      check.report.outcome = "unsupported";
      check.report.message = GetLocalString(kLanguageEnglish, kStrNotSupported);
      break;
  }
  return check;
}

}  // namespace cobaltix::cli
