#pragma once
// Protocol values the simulated bridge and drive speak: SCSI status, sense keys and codes,
// ATA PASS-THROUGH fields and the ATA registers of the three commands the program sends.
#include <cstdint>

#include "platform/AtaCodes.h"

namespace cobaltix::sim {

// SCSI status byte.
inline constexpr uint8_t kScsiGood = 0x00;
inline constexpr uint8_t kScsiCheckCondition = 0x02;
// Linux reports DRIVER_SENSE in sg_io_hdr.driver_status with every CHECK CONDITION.
inline constexpr uint16_t kDriverSense = 0x08;

// Sense data formats and keys.
inline constexpr uint8_t kSenseFixedCurrent = 0x70;
inline constexpr uint8_t kSenseDescriptorCurrent = 0x72;
inline constexpr uint8_t kSenseKeyRecoveredError = 0x01;
inline constexpr uint8_t kSenseKeyIllegalRequest = 0x05;
inline constexpr uint8_t kSenseKeyAbortedCommand = 0x0B;
// Additional sense code / qualifier pairs.
inline constexpr uint8_t kAscNone = 0x00;
inline constexpr uint8_t kAscqNone = 0x00;
inline constexpr uint8_t kAscqAtaInfoAvailable = 0x1D;  // with ASC 00h
inline constexpr uint8_t kAscInvalidOpcode = 0x20;
inline constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
// Sense-key specific bytes of fixed sense: SKSV and C/D (the field pointer names a CDB byte).
inline constexpr uint8_t kSenseKeySpecificValid = 0x80;
inline constexpr uint8_t kFieldInCdb = 0x40;
// Lengths of the sense data the model writes.
inline constexpr uint8_t kFixedSenseLength = 18;
inline constexpr uint8_t kDescriptorSenseLength = 8 + 14;

// ATA Status Return descriptor.
inline constexpr uint8_t kAtaReturnDescriptor = 0x09;
inline constexpr uint8_t kAtaReturnDescriptorLength = 0x0C;
inline constexpr uint8_t kAtaReturnDescriptorSize = 14;

// ATA PASS-THROUGH byte 1: PROTOCOL in bits 4:1, EXTEND in bit 0, MULTIPLE_COUNT in 7:5.
inline constexpr uint8_t kProtocolNonData = 3;
inline constexpr uint8_t kProtocolPioIn = 4;
inline constexpr uint8_t kProtocolPioOut = 5;
inline constexpr uint8_t kProtocolDma = 6;
inline constexpr uint8_t kProtocolUdmaIn = 10;
inline constexpr uint8_t kProtocolUdmaOut = 11;
inline constexpr uint8_t kProtocolReturnResponse = 15;
// ATA PASS-THROUGH byte 2.
inline constexpr uint8_t kByte2CkCond = 0x20;
inline constexpr uint8_t kByte2TDirIn = 0x08;
inline constexpr uint8_t kByte2BytBlok = 0x04;
inline constexpr uint8_t kByte2TLengthMask = 0x03;
inline constexpr uint8_t kTLengthNone = 0;
inline constexpr uint8_t kTLengthFeatures = 1;
inline constexpr uint8_t kTLengthCount = 2;

// ATA register bits (the operation codes and ATA commands are in platform/AtaCodes.h).
inline constexpr uint8_t kStatusReady = 0x50;  // DRDY and DSC
inline constexpr uint8_t kStatusErr = 0x01;
inline constexpr uint8_t kErrorAbort = 0x04;
// Count register after a segment of a download with offsets.
inline constexpr uint8_t kDownloadMoreExpected = 0x01;
inline constexpr uint8_t kDownloadApplied = 0x02;

inline constexpr uint32_t kAtaBlockSize = 512;
inline constexpr uint32_t kIdentifySize = 512;

}  // namespace cobaltix::sim
