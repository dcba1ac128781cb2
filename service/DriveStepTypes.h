#pragma once
// What the drive steps hand back to a front end, the same whether they ran in the
// program itself or in the service: plain values, nothing that points into the engine.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/MicrocodeSupport.h"
#include "firmware/CUpdateRun.h"
#include "firmware/UpdateRecord.h"

namespace cobaltix {

// One supported drive as a front end shows it. The id is opaque and only good for asking
// the same steps about the same drive again: the steps look the drive up afresh by it and
// never take a path from a caller.
struct DriveEntry {
  std::string id;
  std::string devicePath;  // shown to people only
  std::string vid;         // four hexadecimal digits
  std::string pid;
  std::string friendlyName;
  std::string model;
  std::string revision;
  std::string serial;  // hashed (SerialHash) when the service answers a caller other than root
  std::vector<std::string> volumes;
  uint32_t driveMask = 0;
  std::string displayName;
  MicrocodeSupport microcode;
};

// A USB disk the enumeration saw, offered or not, and why not.
struct DiskSeen {
  std::string devicePath;
  std::string vid;
  std::string pid;
  std::string friendlyName;
  bool offered = false;
  int status = 0;
  std::string reason;
};

struct DriveList {
  std::vector<DriveEntry> drives;
  std::vector<DiskSeen> disks;
  std::string listDetail;  // why the system gave no disk list at all; empty when it did
};

// Outcomes of checking a drive against the catalogue.
enum class CheckOutcome { kAvailable, kLatest, kNoUpdate, kUnsupported, kImageUnusable };

struct DriveCheck {
  DriveEntry drive;
  CheckOutcome outcome = CheckOutcome::kUnsupported;
  std::string newestRevision;  // kAvailable: the revision the image installs
  std::string imagePath;       // kAvailable, kImageUnusable: the catalogue's image, for showing
  std::string imageSha256;     // kAvailable: what the caller shows and passes back to update
  uint64_t imageBytes = 0;
  UpdateStatus imageStatus = UpdateStatus::kSuccess;  // kImageUnusable: the image check's code (6005)
  std::string imageDetail;                            // kImageUnusable: why
  std::optional<uint32_t> segmentBlocks;              // the segment size the update would choose
  std::string segmentPlan;                            // what decided it, or why none fits
};

// Where an update run is, as the service publishes it while it runs.
inline constexpr char kStateIdle[] = "idle";
inline constexpr char kStateUpdating[] = "updating";

struct UpdateProgress {
  std::string state = kStateIdle;
  int percent = 0;
  uint64_t bytesSent = 0;
  uint64_t bytesTotal = 0;
};

// The end of an update run.
struct UpdateEnd {
  UpdateOutcome outcome = UpdateOutcome::kFailed;
  int status = 0;  // the code of the step that decided (device code for lockFailed)
  std::string detail;
  std::string newRevision;            // updated: what the drive reports now; empty when unreadable
  std::optional<uint8_t> finalCount;  // the drive's Count after the last segment
  bool planOk = false;                // the segment plan the run chose, or why none
  uint32_t planBlocks = 0;
  std::string planDetail;
  bool historyKept = false;  // a history is kept for this run
  bool historyWritten = false;
  std::string historyError;
};

struct HistoryListing {
  std::string file;                   // empty when no history is kept (a simulation without one)
  std::vector<UpdateRecord> records;  // newest first
  int damagedLines = 0;
};

// IDENTIFY DEVICE sent to any disk, as `identify` and `report` show it.
struct DiskIdentity {
  std::string devicePath;
  bool opened = false;
  bool usb = false;                           // through a SCSI / ATA Translation bridge
  DeviceStatus status = status::kOpenFailed;  // of the open or the command
  int error = 0;                              // errno behind a failed open or request
  uint32_t returned = 0;
  bool bridgeRefused = false;
  std::string detail;  // the channel's detail for a failed command
  // The 512 bytes of IDENTIFY data when the command succeeded; the serial number's words
  // (10-19) are blanked when the service answers a caller other than root.
  std::vector<uint8_t> identifyData;
  std::string serial;  // hashed as for DriveEntry::serial
};

}  // namespace cobaltix
