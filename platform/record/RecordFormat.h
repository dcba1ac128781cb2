#pragma once
// What a recording's lines look like, shared by the recorder and the replay: one JSON
// object a line, its kind in "t". Bytes are upper-case hex without blanks.
#include <cstdint>
#include <string>
#include <vector>

#include "common/JsonText.h"
#include "platform/IDeviceDatabase.h"
#include "platform/IDeviceIo.h"

namespace cobaltix::record {

// The format this program writes, and the oldest it still reads. Format 2 adds the
// release and change lines, so a format 1 recording says nothing about them.
inline constexpr int64_t kFormatVersion = 2;
inline constexpr int64_t kOldestFormatVersion = 1;
inline constexpr int64_t kFirstFormatWithRelease = 2;

// Line kinds.
inline constexpr char kHeader[] = "header";
inline constexpr char kOpen[] = "open";
inline constexpr char kClose[] = "close";
inline constexpr char kScsi[] = "scsi";
inline constexpr char kDrive[] = "drive";  // facts of a disk first opened after the header
inline constexpr char kDisks[] = "disks";  // what the device database listed
inline constexpr char kVolumes[] = "volumes";
inline constexpr char kUnmount[] = "unmount";
inline constexpr char kExclusive[] = "exclusive";
inline constexpr char kPower[] = "power";
inline constexpr char kRelease[] = "release";  // a held volume given back
inline constexpr char kChange[] = "change";    // the system told to look at a volume afresh
inline constexpr char kEnded[] = "ended";      // the recording stopped before the program did

// Environment: where to record, whether to keep the drive's serial, what to replay.
inline constexpr char kRecordVariable[] = "COBALTIX_RECORD";
inline constexpr char kRecordSerialVariable[] = "COBALTIX_RECORD_SERIAL";
inline constexpr char kReplayVariable[] = "COBALTIX_REPLAY";

// The first words a replay mismatch message starts with, so tests and people can find it.
inline constexpr char kMismatchPrefix[] = "replay mismatch";

const char* DirectionName(ScsiDirection direction);

// The kernel release and machine (uname), e.g. "6.1.0-28-amd64 x86_64".
std::string KernelRelease();

json::Value FactsToJson(const DiskFacts& facts);
DiskFacts FactsFromJson(const json::Value& value);

// The stand-in for a serial number: "H" and a SHA-256 of the serial without its padding,
// salted with this machine's id for serial hashes (AppSpecificMachineId), 20 characters (the
// IDENTIFY field's size). The same serial always gets the same on this machine, another
// one elsewhere. Without SHA-256 (libcrypto missing) every serial gets kSerialNotHashed,
// without a machine id kSerialNoMachineId: the serial stays hidden, and the stand-in says
// why it tells no drives apart.
std::string SerialHash(const std::string& serial);
inline constexpr char kSerialNotHashed[] = "H(no SHA-256)       ";
inline constexpr char kSerialNoMachineId[] = "H(no machine id)    ";
// The purpose id the salt is made for (systemd-id128 machine-id --app-specific shows it).
inline constexpr char kSerialHashAppId[] = "745fa92e35dd49feba61c33f4dc4ba5c";
// This machine's salt, read once; empty without a machine id.
const std::string& MachineSerialSalt();
// SerialHash with the salt given (an empty salt: kSerialNoMachineId).
std::string SerialHash(const std::string& serial, const std::string& salt);

// IDENTIFY DEVICE in an ATA PASS-THROUGH(12) or (16) block.
bool IsIdentifyBlock(const uint8_t* cdb, uint8_t cdbLength);
// Replaces the serial number (words 10-19) of 512 bytes of IDENTIFY data by a stable hash
// of it, and mends the integrity word when the drive keeps one. A blank serial stays.
void HashIdentifySerial(uint8_t* identify);

}  // namespace cobaltix::record
