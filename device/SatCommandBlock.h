#pragma once
// Builders of the SCSI command blocks that carry ATA commands: the SAT forms sent to a USB
// bridge, the task-file form sent to a directly attached disk, and the status read-back.
// Each turns the typed command into its bytes in one place.
#include <cstdint>

#include "device/AtaCommand.h"
#include "platform/AtaCodes.h"

namespace cobaltix {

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

// PROTOCOL field (already shifted into bits 4:1):
//   non-data 06h, PIO data-in 08h, PIO data-out 0Ah, DMA (either way) 0Ch
uint8_t SatProtocolByte(AtaProtocol protocol);

// The bytes a command moves: its data's size, none for a non-data command.
uint32_t TransferLength(const AtaCommand& command);

// Byte 2 of the SAT forms, from the transfer alone (never CK_COND):
//   no data: 00h. Data: T_DIR 08h when from the device, BYT_BLOK 04h when the length is a
//   whole number of 512-byte blocks, T_LENGTH 02h (in the Count field).
// Byte 1 is the protocol from SatProtocolByte, even without data, with EXTEND when extended.
//
// ATA PASS-THROUGH(12), for a 28-bit command; Count is bridgeCount when given:
//   0 A1h | 1 protocol | 2 transfer | 3 Features 7:0 | 4 Count 7:0
//   5 LBA 7:0 | 6 LBA 15:8 | 7 LBA 23:16 | 8 Device
//   9 Command | 10 00h | 11 00h Control
int BuildSat12CommandBlock(const AtaCommand& command, uint8_t cdb[16]);

// ATA PASS-THROUGH(16), for a 48-bit command (EXTEND set); Count is bridgeCount when given:
//   0 85h | 1 protocol | EXTEND | 2 transfer
//   3 Features 15:8 | 4 Features 7:0
//   5 Count 15:8    | 6 Count 7:0
//   7 LBA 31:24     | 8 LBA 7:0
//   9 LBA 39:32     | 10 LBA 15:8
//   11 LBA 47:40    | 12 LBA 23:16
//   13 Device | 14 Command | 15 00h Control
int BuildSat16CommandBlock(const AtaCommand& command, uint8_t cdb[16]);

// The SAT form a USB bridge gets: (16) for an extended command, else (12); returns the
// block length.
int BuildSatCommandBlock(const AtaCommand& command, uint8_t cdb[16]);

// Task-file form for a directly attached disk, always ATA PASS-THROUGH(16), so that the
// kernel's SAT layer (libata) runs the registers as given:
//   0 85h
//   1 protocol (non-data when no data move) | EXTEND when extended
//   2 for a data transfer T_DIR (08h when from the device), BYT_BLOK 04h when the length is
//     a whole number of 512-byte blocks, T_LENGTH 02h (in the Count field); CK_COND 20h for
//     non-data and data-out commands only, whose registers are their answer. A data-in
//     command's answer is its data: with CK_COND, libata turns a device that ends PIO
//     data-in with DRQ still set into ABORTED COMMAND although the data came (hdparm and
//     smartctl do not ask either). 20h alone for a non-data command. The kernel takes the real transfer length
//     from the request's buffer, so Count keeps the command's own value (IDENTIFY sends 0).
//   3 Features 15:8 | 4 Features 7:0; 5 Count 15:8 | 6 Count 7:0; 7 LBA 31:24 | 8 LBA 7:0
//   9 LBA 39:32 | 10 LBA 15:8; 11 LBA 47:40 | 12 LBA 23:16  (high-order bytes only when
//     extended, else 00h)
//   13 Device | 14 Command | 15 00h Control
int BuildTaskFileCommandBlock(const AtaCommand& command, uint8_t cdb[16]);

// Status read-back, RETURN RESPONSE INFORMATION through ATA PASS-THROUGH(16):
//   0 85h | 1 1Fh (protocol 15, EXTEND) | 2..15 00h
int BuildReturnInfoCommandBlock(uint8_t cdb[16]);

}  // namespace cobaltix
