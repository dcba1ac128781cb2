#pragma once
// The SCSI side of a USB-to-ATA bridge: the commands a host's disk driver sends (INQUIRY,
// capacity, mode pages, reads and writes) are answered from a raw disk image, and the ATA
// PASS-THROUGH blocks go to the simulated layer's drive model, so one bridge and drive model
// answers both the simulated machine and a real kernel.
// Not thread-safe: the transport calls it from one thread.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/sim/SimDrive.h"

namespace cobaltix::usbdrive {

// Which way the data of a command move, seen from the host: In is to the host.
enum class DataDirection : uint8_t { None, In, Out };

struct DataPhase {
  DataDirection direction = DataDirection::None;
  uint32_t length = 0;

  bool operator==(const DataPhase&) const = default;
};

enum class CommandStatus : uint8_t { Good = 0, Failed = 1 };

// What INQUIRY tells: the bridge's vendor and product (the kernel's sysfs vendor and model),
// and whether the medium is removable.
struct InquiryIdentity {
  std::string vendor;    // up to 8 characters
  std::string product;   // up to 16 characters
  std::string revision;  // up to 4 characters
  std::string serial;    // unit serial number page
  bool removable = false;
};

inline constexpr uint32_t kBlockSize = 512;

class ScsiTarget {
 public:
  // backingFd: the raw image, open for reading and writing (not owned); backingBytes its
  // size, a whole number of blocks.
  ScsiTarget(SimDrive& drive, int backingFd, uint64_t backingBytes, InquiryIdentity identity);

  // Decodes a command and tells what it moves itself, for the transport to hold against
  // what the host announced. Pass-through blocks move what the host announced: the drive
  // model checks the block against that, as a bridge does. A command found faulty here
  // moves nothing and fails when executed.
  DataPhase Prepare(std::span<const uint8_t> cdb, DataPhase host);
  // Runs the prepared command. data holds phase.length bytes: for Out what the host sent,
  // for In the buffer to fill. transferred: the bytes that moved.
  CommandStatus Execute(std::span<const uint8_t> cdb, DataPhase phase, uint8_t* data, uint32_t* transferred);

  // The drive model was unplugged by one of its faults.
  bool DriveDetached() const { return m_drive.Detached(); }
  // The sense data a REQUEST SENSE would return now.
  std::span<const uint8_t> Sense() const { return {m_sense.data(), m_senseLength}; }

 private:
  enum class Kind : uint8_t { Fail, Response, NoData, Read, Write, Sync, PassThrough };

  void SetSense(uint8_t key, uint8_t asc, uint8_t ascq);
  void ClearSense();
  DataPhase Respond(std::vector<uint8_t> response, uint32_t allocation);
  void Refuse(uint8_t key, uint8_t asc);
  bool Inquiry(std::span<const uint8_t> cdb);
  bool ModeSense(std::span<const uint8_t> cdb, bool ten);
  bool PrepareMedia(uint64_t lba, uint32_t blocks);
  CommandStatus PassThrough(std::span<const uint8_t> cdb, DataPhase phase, uint8_t* data, uint32_t* transferred);

  SimDrive& m_drive;
  int m_backingFd;
  uint64_t m_blocks;
  InquiryIdentity m_identity;

  // The prepared command.
  Kind m_kind = Kind::Fail;
  std::vector<uint8_t> m_response;
  uint64_t m_lba = 0;
  // Sense of the last command (fixed format unless the drive model wrote descriptor format).
  std::array<uint8_t, 32> m_sense{};
  uint8_t m_senseLength = 0;
  // What the prepared command fails with (Kind::Fail).
  uint8_t m_failKey = 0;
  uint8_t m_failAsc = 0;
};

}  // namespace cobaltix::usbdrive
