#pragma once
// Builders of the SCSI command blocks that carry ATA commands: the SAT forms sent to a USB
// bridge, the task-file form sent to a directly attached disk, and the status read-back.
#include <cstdint>

#include "device/AtaTypes.h"

namespace cobaltix {

inline constexpr uint8_t kOpAtaPassThrough12 = 0xA1;
inline constexpr uint8_t kOpAtaPassThrough16 = 0x85;
inline constexpr int kCdb12 = 12;
inline constexpr int kCdb16 = 16;

// Byte 1 of an ATA PASS-THROUGH block: PROTOCOL in bits 4:1, EXTEND in bit 0.
inline constexpr uint8_t kSatExtend = 0x01;
inline constexpr uint8_t kSatProtocolNonData = 0x06;     // protocol 3
inline constexpr uint8_t kSatProtocolPioIn = 0x08;       // protocol 4
inline constexpr uint8_t kSatProtocolPioOut = 0x0A;      // protocol 5
inline constexpr uint8_t kSatProtocolDma = 0x0C;         // protocol 6
inline constexpr uint8_t kSatProtocolReturnInfo = 0x1E;  // protocol 15, RETURN RESPONSE INFORMATION

// Byte 2 of an ATA PASS-THROUGH block.
inline constexpr uint8_t kSatCheckCondition = 0x20;  // CK_COND: return the registers in sense data
inline constexpr uint8_t kSatFromDevice = 0x08;      // T_DIR
inline constexpr uint8_t kSatBlocks = 0x04;          // BYT_BLOK: length counted in 512-byte blocks
inline constexpr uint8_t kSatLengthInCount = 0x02;   // T_LENGTH: length in the Count field

// The status read-back returns one ATA Status Return descriptor.
inline constexpr uint32_t kReturnInfoLength = 14;

// PROTOCOL field (already shifted into bits 4:1) for a data direction and DMA choice:
//   direction 0             non-data   06h (also with DMA)
//   direction 1             PIO out    0Ah, DMA 0Ch
//   any other direction     PIO in     08h, DMA 0Ch
uint8_t SatProtocolByte(uint32_t direction, bool useDma);

// SAT form from SatTaskFile/SatExtTaskFile/SatByte1/SatByte2; returns the block length.
//
// Command48 set, ATA PASS-THROUGH(16):
//   0 85h | 1 protocol | SatByte1 | 2 SatByte2
//   3 Ext[0] Features 15:8 | 4 Sat[0] Features 7:0
//   5 Ext[1] Count 15:8    | 6 Sat[1] Count 7:0
//   7 Ext[2] LBA 31:24     | 8 Sat[2] LBA 7:0
//   9 Ext[3] LBA 39:32     | 10 Sat[3] LBA 15:8
//   11 Ext[4] LBA 47:40    | 12 Sat[4] LBA 23:16
//   13 Sat[5] Device | 14 Sat[6] Command | 15 00h Control
// Command48 clear, ATA PASS-THROUGH(12):
//   0 A1h | 1 protocol | SatByte1 | 2 SatByte2 | 3 Sat[0] Features | 4 Sat[1] Count
//   5 Sat[2] LBA Low | 6 Sat[3] LBA Mid | 7 Sat[4] LBA High | 8 Sat[5] Device
//   9 Sat[6] Command | 10 00h | 11 00h Control
int BuildSatCommandBlock(const ATA_COMMAND& command, uint8_t cdb[16]);

// Task-file form for a directly attached disk, always ATA PASS-THROUGH(16), so that the
// kernel's SAT layer (libata) runs the registers as given:
//   0 85h
//   1 protocol (from Direction and UseDma; non-data when DataLength is 0) | EXTEND = Command48
//   2 for a data transfer T_DIR (08h when from the device), BYT_BLOK 04h when DataLength is
//     a whole number of 512-byte blocks, T_LENGTH 02h (in the Count field); CK_COND 20h for
//     non-data and data-out commands only, whose registers are their answer. A data-in
//     command's answer is its data: with CK_COND, libata turns a device that ends PIO
//     data-in with DRQ still set into ABORTED COMMAND although the data came (hdparm and
//     smartctl do not ask either). 20h alone for a non-data command. The kernel takes the real transfer length
//     from the request's buffer, so Count keeps the command's own value (IDENTIFY sends 0).
//   3 Prev[0] | 4 Task[0] Features; 5 Prev[1] | 6 Task[1] Count; 7 Prev[2] | 8 Task[2] LBA Low
//   9 Prev[3] | 10 Task[3] LBA Mid; 11 Prev[4] | 12 Task[4] LBA High  (Prev bytes only with
//     Command48, else 00h)
//   13 Task[5] Device | 14 Task[6] Command | 15 00h Control
int BuildTaskFileCommandBlock(const ATA_COMMAND& command, uint8_t cdb[16]);

// Status read-back, RETURN RESPONSE INFORMATION through ATA PASS-THROUGH(16):
//   0 85h | 1 1Fh (protocol 15, EXTEND) | 2..15 00h
int BuildReturnInfoCommandBlock(uint8_t cdb[16]);

}  // namespace cobaltix
