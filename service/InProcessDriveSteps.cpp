/*
 * Runs the drive steps in the calling process: it enumerates disks, matches them with the firmware
 * folder, runs updates and reads the history. ListDrives hands out ids; CheckDrive and UpdateDrive
 * turn an id back into a device through FindDrive and judge its image through CheckFound. Steps
 * that work with drives or set up a recording keep a StepHold until they return, which takes
 * m_stepMutex first and the run lock second. The mutex guards m_known, the devices remembered by
 * id, and m_recording, the platform made by RecordInto.
 */
#include "service/InProcessDriveSteps.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "common/CRegularFile.h"
#include "common/HexText.h"
#include "common/Sha256.h"
#include "device/CAtaDevice.h"
#include "device/DriveEnumeration.h"
#include "device/DriveIdentity.h"
#include "firmware/CUpdateHistory.h"
#include "firmware/CUpdateRun.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/FirmwareImage.h"
#include "firmware/SegmentPlan.h"

namespace cobaltix {

namespace {

// The interval UpdateDrive gives to RunAll; at 100 ms the caller's progress callback runs about
// ten times a second.
constexpr auto kProgressPoll = std::chrono::milliseconds(100);
constexpr char kTextStepRunning[] = "another drive step is running in this program";
constexpr char kTextNoSuchDrive[] = "no supported drive with this id is attached now";
constexpr char kTextNoImage[] = "the catalogue names no usable image for this drive now";
constexpr char kTextImageMismatch[] = "the catalogue's image is not the one shown (SHA-256 ";
constexpr char kTextNoRecordingHere[] = "recording is not available here";

// FNV-1a: an id needs to be stable and short, not secret.
constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// strnlen stops at capacity, so a fixed array filled to its last character without a closing zero
// is still read within its bounds. With capacity 4, the characters a, b, zero, x give "ab".
std::string Text(const char* chars, size_t capacity) { return std::string(chars, strnlen(chars, capacity)); }

DriveEntry EntryOf(const DEVICE_INFO& info) {
  DriveEntry entry;
  entry.id = DriveIdOf(info);
  entry.devicePath = Text(info.UsbInfo.DevicePath, kMaxPathChars);
  entry.vid = Hex4(info.UsbInfo.Vid);
  entry.pid = Hex4(info.UsbInfo.Pid);
  entry.friendlyName = Text(info.UsbInfo.FriendlyName, kMaxPathChars);
  // Model, revision and serial come from the IDENTIFY data stored in info, so the entry shows the
  // drive as it was when it was enumerated. The serial is put in unhashed.
  const DriveIdentity identity = ReadDriveIdentity(info.IdentifyData);
  entry.model = identity.model;
  entry.revision = identity.revision;
  entry.serial = identity.serial;
  entry.volumes = info.Volumes;
  entry.driveMask = info.DriveMask;
  GetDeviceDisplayName(info, entry.displayName);
  entry.microcode = ReadMicrocodeSupport(info.IdentifyData);
  return entry;
}

// The image's bytes hashed as the user is shown them; false with why.
bool HashImage(const std::string& path, std::string& sha256, uint64_t& bytes, std::string& why) {
  CRegularFile file;
  std::string data;
  // ReadAll runs only if Open succeeded, so Error() belongs to whichever of the two failed.
  if (!file.Open(path, kMaxImageBytes, CRegularFile::Links::kFollow) || !file.ReadAll(data)) {
    why = path + ": " + file.Error();
    return false;
  }
  // Set before hashing, so the size is known even when the hash fails; sha256 counts only when the
  // function returns true.
  bytes = data.size();
  const LibraryResult hashed = Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), sha256);
  if (hashed.Failed()) why = hashed.detail();
  return hashed.Succeeded();
}

// The result tells how the run ended, while the final count, the plan and the history write are
// asked of the run object. Call it after RunAll has returned and while run still exists.
UpdateEnd EndOf(const UpdateResult& result, const CUpdateRun& run) {
  UpdateEnd end;
  end.outcome = result.outcome;
  end.status = result.code;
  end.detail = result.detail;
  end.newRevision = result.newRevision;
  end.finalCount = run.FinalCount();
  end.planOk = run.Plan().ok;
  end.planBlocks = run.Plan().blocks;
  end.planDetail = run.Plan().detail;
  const HistoryWrite history = run.HistoryResult();
  end.historyKept = history.kept;
  end.historyWritten = history.written;
  end.historyError = history.error;
  return end;
}

}  // namespace

// Builds the id from the path, DiskSeq, model and serial, so a changed DiskSeq gives a new id even
// at the same path. The zero bytes keep the fields apart: without them "/dev/sdb" with 12 and
// "/dev/sdb1" with 2 would both start the key with "/dev/sdb12".
std::string DriveIdOf(const DEVICE_INFO& device) {
  const DriveIdentity identity = ReadDriveIdentity(device.IdentifyData);
  const std::string key = Text(device.UsbInfo.DevicePath, kMaxPathChars) + '\0' + std::to_string(device.DiskSeq) +
                          '\0' + identity.model + '\0' + identity.serial;
  uint64_t hash = kFnvOffset;
  // The cast to uint8_t matters where char is signed: a byte above 127 would be sign-extended and
  // flip the upper bits of the hash as well. The unsigned product wraps modulo 2^64, as FNV-1a
  // expects.
  for (const char c : key) hash = (hash ^ static_cast<uint8_t>(c)) * kFnvPrime;
  char text[kDriveIdDigits + 1];
  // Zero padding gives ids of one length: a hash of 0xab becomes fourteen zeros followed by "ab".
  // kDriveIdDigits must be at least 16, or snprintf would cut digits off.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Holds the drives for one step: this program's other steps, then other programs.
class InProcessDriveSteps::StepHold {
 public:
  // Does not wait for the mutex: if another thread is inside a step, the result is kBusy and the
  // run lock is not tried. Callers must check Result() before they touch a drive or m_known.
  StepHold(std::mutex& mutex, RunLock& runLock) : m_guard(mutex, std::try_to_lock), m_runLock(runLock) {
    if (!m_guard.owns_lock()) {
      m_result = StepResult(StepStatus::kBusy, kTextStepRunning);
      return;
    }
    m_result = m_runLock.Take();
  }
  ~StepHold() {
    // Releases the run lock only if this hold took it; a refused step would otherwise release a
    // lock that is not its own. The destructor body runs before m_guard is destroyed, so the run
    // lock is given back while the mutex is still held.
    if (m_guard.owns_lock() && m_result.Succeeded()) m_runLock.Release();
  }
  StepHold(const StepHold&) = delete;
  StepHold& operator=(const StepHold&) = delete;
  const StepResult& Result() const { return m_result; }

 private:
  std::unique_lock<std::mutex> m_guard;
  RunLock& m_runLock;
  StepResult m_result;
};

struct InProcessDriveSteps::Found {
  // The braces value-initialise the record until FindDrive copies a device into it.
  DEVICE_INFO device{};
};

// m_runLock takes its path from m_options, because the options parameter has been moved from by
// then. Members are initialised in declaration order, so m_options has to be declared before
// m_runLock. The journal is kept by reference and must outlive this object.
InProcessDriveSteps::InProcessDriveSteps(std::unique_ptr<Platform> platform, ISystemJournal& journal, Options options,
                                         RecordingWrapper wrapForRecording)
    : m_platform(std::move(platform)),
      m_journal(journal),
      m_options(std::move(options)),
      m_wrapForRecording(std::move(wrapForRecording)),
      m_runLock(m_options.lockPath) {}

InProcessDriveSteps::~InProcessDriveSteps() = default;

StepResult InProcessDriveSteps::ListDrives(DriveList& list) {
  // Cleared before the hold is tried, so a refused step leaves an empty list and not the previous
  // one.
  list = {};
  StepHold hold(m_stepMutex, m_runLock);
  if (hold.Result().Failed()) return StepResult(hold.Result()).Within("list drives");
  VolumeTable volumes;
  std::vector<DEVICE_INFO> devices;
  std::vector<DiskVerdict> verdicts;
  EnumDevices(CurrentPlatform(), volumes, devices, &verdicts);
  // Ids from earlier walks are dropped here, so FindDrive no longer answers from memory for a
  // drive this walk did not find.
  m_known.clear();
  for (const DEVICE_INFO& device : devices) {
    list.drives.push_back(EntryOf(device));
    // Stored under the id just given to the caller, so a later check or update of that drive needs
    // no second walk.
    m_known[list.drives.back().id] = device;
  }
  for (const DiskVerdict& verdict : verdicts) {
    list.disks.push_back(DiskSeen{Text(verdict.usb.DevicePath, kMaxPathChars), Hex4(verdict.usb.Vid),
                                  Hex4(verdict.usb.Pid), Text(verdict.usb.FriendlyName, kMaxPathChars), verdict.offered,
                                  verdict.status, verdict.reason});
  }
  const LibraryResult database = CurrentPlatform().Database().Availability();
  // A missing disk list does not fail the step: the caller gets success with the reason in
  // listDetail, and so can tell it from a system with no drives.
  if (database.Failed()) list.listDetail = database.detail();
  return status::kSuccess;
}

// A known id is answered from m_known with the data stored then; any other id costs a fresh
// enumeration, and a match is remembered. The caller must have a successful StepHold, since
// m_known is read and changed here.
StepResult InProcessDriveSteps::FindDrive(const std::string& id, Found& found) {
  if (const auto known = m_known.find(id); known != m_known.end()) {
    found.device = known->second;
    return status::kSuccess;
  }
  VolumeTable volumes;
  std::vector<DEVICE_INFO> devices;
  EnumDevices(CurrentPlatform(), volumes, devices);
  for (const DEVICE_INFO& device : devices) {
    // An id is a hash and cannot be turned back into a path, so the id of each enumerated drive is
    // computed and compared.
    if (DriveIdOf(device) == id) {
      found.device = device;
      m_known[id] = device;
      return status::kSuccess;
    }
  }
  return StepResult(StepStatus::kNoSuchDrive, kTextNoSuchDrive);
}

// Shared by CheckDrive, which wants the segment plan, and UpdateDrive, which wants the resolved
// image path. realImagePath may be null and is written only when the outcome is kAvailable.
DriveCheck InProcessDriveSteps::CheckFound(const Found& found, bool withPlan, std::string* realImagePath) {
  DriveCheck check;
  check.drive = EntryOf(found.device);
  std::string imagePath;
  switch (LookupFirmware(m_options.firmwareFolder, found.device, imagePath, &check.newestRevision)) {
    case FWCAT_FOUND: {
      check.imagePath = imagePath;
      // An image the update would refuse is reported now, before anything is locked.
      const ImageCheck image = CheckFirmwareImage(m_options.firmwareFolder, imagePath);
      if (image.result.Failed()) {
        check.outcome = CheckOutcome::kImageUnusable;
        check.imageStatus = image.result.code();
        check.imageDetail = image.result.detail();
        break;
      }
      std::string why;
      // The digest is taken from realPath, the same path that UpdateDrive later passes to the run,
      // so what is shown and what is written are named alike.
      if (!HashImage(image.realPath, check.imageSha256, check.imageBytes, why)) {
        check.outcome = CheckOutcome::kImageUnusable;
        // An image that cannot be read or hashed is reported with the image status code, and
        // HashImage's reason tells the cases apart.
        check.imageStatus = status::kImageBad;
        check.imageDetail = why;
        break;
      }
      check.outcome = CheckOutcome::kAvailable;
      if (realImagePath != nullptr) *realImagePath = image.realPath;
      if (!withPlan) break;
      // The segment size the update would send it in, from the drive's words and the queue.
      DiskFacts facts;
      // If the system cannot describe the disk, the queue limit is passed to the plan as 0.
      const uint32_t queue =
          CurrentPlatform().Database().DescribeDisk(check.drive.devicePath, &facts) ? QueueTransferLimit(facts) : 0;
      // The plan counts in blocks: were kImageBlockSize 512, an image of 1048576 bytes would be
      // 2048 blocks.
      const SegmentPlan plan =
          PlanSegments(check.drive.microcode, queue, static_cast<uint32_t>(check.imageBytes / kImageBlockSize));
      // Without a fitting plan the outcome stays kAvailable; segmentBlocks is left empty and
      // segmentPlan says why.
      if (plan.ok) check.segmentBlocks = plan.blocks;
      check.segmentPlan = plan.detail;
      break;
    }
    case FWCAT_LATEST:
      check.outcome = CheckOutcome::kLatest;
      break;
    case FWCAT_NO_PATH:
      check.outcome = CheckOutcome::kNoUpdate;
      break;
    // Any lookup result not named above counts as unsupported, so a code added later offers no
    // update until it gets its own case.
    default:
      check.outcome = CheckOutcome::kUnsupported;
      break;
  }
  return check;
}

StepResult InProcessDriveSteps::CheckDrive(const std::string& id, DriveCheck& check) {
  check = {};
  StepHold hold(m_stepMutex, m_runLock);
  if (hold.Result().Failed()) return StepResult(hold.Result()).Within("check");
  Found found;
  if (StepResult result = FindDrive(id, found); result.Failed()) return result.Within("check");
  // Once the drive is found the step succeeds, even if there is nothing to install; that answer is
  // in check.outcome.
  check = CheckFound(found, true, nullptr);
  return status::kSuccess;
}

StepResult InProcessDriveSteps::UpdateDrive(const std::string& id, const std::string& imageSha256,
                                            const ProgressCallback& onProgress, UpdateEnd& end) {
  end = {};
  StepHold hold(m_stepMutex, m_runLock);
  if (hold.Result().Failed()) return StepResult(hold.Result()).Within("update");
  Found found;
  if (StepResult result = FindDrive(id, found); result.Failed()) return result.Within("update");
  // The catalogue is read again: only the image it names now, with the digest the caller
  // showed, is written. Nothing has been locked or sent yet.
  std::string imagePath;
  const DriveCheck check = CheckFound(found, false, &imagePath);
  // An unusable image brings its own detail. The other outcomes, such as kLatest, have none and
  // get the general text.
  if (check.outcome != CheckOutcome::kAvailable) {
    return StepResult(StepStatus::kFailed, check.imageDetail.empty() ? kTextNoImage : check.imageDetail)
        .Within("update");
  }
  // An empty digest is refused as well, so the comparison cannot be skipped by passing none. It
  // compares text, so the digits must be in the form Sha256Hex wrote them.
  if (imageSha256.empty() || check.imageSha256 != imageSha256) {
    return StepResult(StepStatus::kImageMismatch, kTextImageMismatch + check.imageSha256 + ")").Within("update");
  }

  // Declared before run, so it is destroyed after it and the pointer given to run stays valid.
  CUpdateHistory history(m_options.historyPath, m_journal, m_options.program);
  CUpdateRun run(CurrentPlatform(), &history);
  UpdateProgress progress;
  progress.state = kStateUpdating;
  // One progress record is refilled on each call, and onProgress may be empty. The callback runs
  // while this thread holds m_stepMutex, so it must not start another step that takes that mutex:
  // a std::mutex may not be tried again by its owner.
  const UpdateResult result = run.RunAll(found.device, imagePath, kProgressPoll, [&] {
    progress.percent = run.Progress();
    progress.bytesSent = run.BytesSent();
    progress.bytesTotal = run.BytesTotal();
    if (onProgress) onProgress(progress);
  });
  end = EndOf(result, run);
  // A run that failed still gives success here, because the step was taken; end.outcome tells how
  // it went.
  return status::kSuccess;
}

// Takes no StepHold, so the history can be read while an update is running. A failed read leaves
// the listing empty.
StepResult InProcessDriveSteps::ReadHistory(HistoryListing& listing) {
  listing = {};
  CUpdateHistory history(m_options.historyPath, m_journal, m_options.program);
  const HistoryRead read = history.Read();
  if (!read.ok) return StepResult(StepStatus::kFailed, read.error).Within("history");
  listing.file = history.Path();
  listing.records = read.records;
  listing.damagedLines = read.damagedLines;
  return status::kSuccess;
}

StepResult InProcessDriveSteps::IdentifyDisk(const std::string& devicePath, DiskIdentity& identity) {
  identity = {};
  identity.devicePath = devicePath;
  StepHold hold(m_stepMutex, m_runLock);
  if (hold.Result().Failed()) return StepResult(hold.Result()).Within("identify");
  CAtaDevice device(CurrentPlatform().Io());
  DeviceResult code = device.Open(devicePath);
  identity.status = code.code();
  identity.error = device.LastError();
  // A disk that does not open is an answer and not a failed step: status and error hold the cause,
  // and opened stays false.
  if (code.Failed()) return status::kSuccess;
  identity.opened = true;
  identity.usb = device.Transport() == AtaTransport::kSat;
  std::vector<uint8_t> data(kIdentifySize, 0);
  code = device.Identify(data.data(), &identity.returned);
  // These replace the values left by Open, so they now describe the command. They are read before
  // Close, while the device still holds them.
  identity.status = code.code();
  identity.error = device.LastError();
  identity.bridgeRefused = device.BridgeRefused();
  identity.detail = code.detail();
  device.Close();
  if (code.Succeeded()) {
    // The serial has to be read before the move, which takes the bytes out of data. After a failed
    // command both fields stay empty.
    identity.serial = ReadDriveIdentity(data.data()).serial;
    identity.identifyData = std::move(data);
  }
  return status::kSuccess;
}

StepResult InProcessDriveSteps::RecordInto(int fd, bool keepSerial) {
  if (!m_wrapForRecording) return StepResult(StepStatus::kFailed, kTextNoRecordingHere);
  StepHold hold(m_stepMutex, m_runLock);
  if (hold.Result().Failed()) return StepResult(hold.Result()).Within("record");
  std::unique_ptr<Platform> recording;
  // The new recording is made into a local, so a failure leaves an earlier one in place. It wraps
  // m_platform and not the current recording, so a second call replaces the first instead of
  // nesting in it.
  const RecordResult made = m_wrapForRecording(*m_platform, fd, keepSerial, recording);
  if (made.Failed()) return made.As(StepStatus::kBadArgument);
  m_recording = std::move(recording);
  return status::kSuccess;
}

bool InProcessDriveSteps::ListedDrives(std::vector<DriveEntry>& drives) {
  drives.clear();
  // Never waits: the service asks from its loop, which a running update must not hold up.
  std::unique_lock hold(m_stepMutex, std::try_to_lock);
  // False means that a step is running, not that no drive is attached. The run lock is not needed,
  // because only m_known is read.
  if (!hold.owns_lock()) return false;
  for (const auto& [id, device] : m_known) drives.push_back(EntryOf(device));
  return true;
}

void InProcessDriveSteps::StopRecording() {
  // Waits for a running step to finish, unlike StepHold, so the recording is not destroyed in the
  // middle of one.
  std::lock_guard hold(m_stepMutex);
  m_recording.reset();
}

std::unique_ptr<Platform> InProcessDriveSteps::TakeRecording() {
  std::lock_guard hold(m_stepMutex);
  // m_recording is a member, so it would not be moved without std::move. The caller becomes the
  // owner, and gets null if there was no recording.
  return std::move(m_recording);
}

void InProcessDriveSteps::GiveRecording(std::unique_ptr<Platform> recording) {
  std::lock_guard hold(m_stepMutex);
  // Destroys any recording still held; passing null has the same effect as StopRecording.
  m_recording = std::move(recording);
}

}  // namespace cobaltix
