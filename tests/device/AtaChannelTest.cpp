// The channel's handling of outcomes, buffers and the status read-back, on both transports.
#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/StatusCodes.h"
#include "device/CAtaChannel.h"
#include "device/CAtaDevice.h"
#include "tests/support/ScriptedDeviceIo.h"

namespace cobaltix {
namespace {

using test::ScriptedDeviceIo;
using test::ScriptedReply;
using Bytes = std::vector<uint8_t>;

// Caller buffers are prefilled with this value before a command, so a byte the channel left alone
// can be told from one it zeroed or copied. The first 14 bytes of Pattern run 1, 8, 15 up to 92,
// so none of them equals it or zero.
constexpr uint8_t kFill = 0xAA;

// A data-in command of `length` bytes reading into `buffer`.
AtaCommand DataInCommand(uint8_t* buffer, uint32_t length) {
  // The span only views the caller's memory, so the buffer must outlive every SendCommand made
  // with the result. A null buffer with length 0 gives an empty span, which the no-data tests rely
  // on. 0xEC is IDENTIFY DEVICE, a command that reads one 512-byte sector.
  AtaCommand c;
  c.registers.command = 0xEC;
  c.bridgeCount = 1;
  c.protocol = AtaProtocol::kPioDataIn;
  c.data = std::span<uint8_t>(buffer, length);
  return c;
}

// Error, Count 7:0, LBA 7:0, 15:8, 23:16, Device, Status.
Bytes LowOrder(const AtaRegisters& r) { return {r.error, r.count, r.lba[0], r.lba[1], r.lba[2], r.device, r.status}; }

// Byte i is i * 7 + 1 modulo 256. As 7 is odd, the values do not repeat within 256 bytes, so a
// shifted copy of a short piece shows up. A 512-byte pattern is the same 256 bytes twice.
Bytes Pattern(size_t length) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// Gives each test a fresh channel on a scripted io. The io has to stay declared before the
// channel: the channel is built on it, and members are destroyed in reverse order, so the io
// outlives the channel.
class ChannelFixture : public ::testing::Test {
 protected:
  // The bus answer must be set before Open, because the channel picks its transport there and does
  // not look again for later commands. ASSERT_EQ in a helper leaves only the helper, so the test
  // body carries on after a failed open.
  void OpenAs(bool usb) {
    io.usbBus = usb;
    ASSERT_EQ(channel.Open("/dev/sdz"), status::kSuccess);
  }
  ScriptedDeviceIo io;
  CAtaChannel channel{io};
};

// ---- Outcome to status code, both transports, one table -------------------------------

struct OutcomeCase {
  const char* name;
  bool usb;
  ScriptedReply reply;
  DeviceStatus expected;
  // Held as an int so that -1 can mean no registers: a status byte compared with it is between 0
  // and 255 and cannot match by accident.
  int returnedStatus;    // Status of the registers that came back, -1 when none did
  bool nonData = false;  // STANDBY-like instead of IDENTIFY-like
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// Adds sense bytes to a reply that would otherwise have none. With Good() this gives a request
// that ended in GOOD status and still returned the drive's registers, a case the direct path must
// read like a CHECK CONDITION.
ScriptedReply WithSense(ScriptedReply r, Bytes sense) {
  r.sense = std::move(sense);
  return r;
}

// The same reply maps differently by transport: BUSY (08h) is kSatFailed on SAT but
// kPassThroughFailed on the direct path. There the returned status byte decides: 50h is success,
// 51h has ERR (01h) and 58h has DRQ (08h), so both are rejected, while D0h has only the busy bit
// added and still counts as success. A sense code other than the pass-through information one is
// rejected even with status 50h. Without registers, a direct CHECK CONDITION is a failure of the
// pass-through, not of the drive.
const OutcomeCase kOutcomes[] = {
    {"SatGood", true, ScriptedReply::Good(), status::kSuccess, -1},
    {"SatCheckCondition", true, ScriptedReply::CheckCondition(test::FixedSense(0x05, 0x20, 0x00)),
     status::kDeviceRejected, -1},
    {"SatCheckConditionWithErr", true,
     ScriptedReply::CheckCondition(test::DescriptorSense(0x0B, 0x00, 0x00, 0x51, 0x04)), status::kDeviceRejected, -1},
    {"SatBusy", true, ScriptedReply::ScsiStatus(0x08), status::kSatFailed, -1},
    {"SatReservationConflict", true, ScriptedReply::ScsiStatus(0x18), status::kSatFailed, -1},
    {"SatIoctlFailure", true, ScriptedReply::IoctlFailure(EIO), status::kSatFailed, -1},
    {"SatTransportError", true, ScriptedReply::HostError(0x07), status::kSatFailed, -1},
    {"DirectGoodWithRegisters", false, ScriptedReply::CheckCondition(test::PassThroughInfoSense(0x50)),
     status::kSuccess, 0x50},
    {"DirectGoodStatusWithRegisters", false, WithSense(ScriptedReply::Good(), test::PassThroughInfoSense(0x50)),
     status::kSuccess, 0x50},
    {"DirectFixedFormatRegisters", false, ScriptedReply::CheckCondition(test::FixedSense(0x01, 0x00, 0x1D, 0x50)),
     status::kSuccess, 0x50},
    {"DirectBusyBitAlone", false, ScriptedReply::CheckCondition(test::PassThroughInfoSense(0xD0)), status::kSuccess,
     0xD0},
    {"DirectErr", false, ScriptedReply::CheckCondition(test::DescriptorSense(0x0B, 0x00, 0x00, 0x51, 0x04)),
     status::kDeviceRejected, 0x51},
    {"DirectDrq", false, ScriptedReply::CheckCondition(test::PassThroughInfoSense(0x58)), status::kDeviceRejected,
     0x58},
    {"DirectCheckConditionOtherThanInfo", false,
     ScriptedReply::CheckCondition(test::DescriptorSense(0x0B, 0x47, 0x00, 0x50)), status::kDeviceRejected, 0x50},
    // A data-in command goes without CK_COND: GOOD with its data is the answer.
    {"DirectDataInGoodWithoutRegisters", false, ScriptedReply::Good(), status::kSuccess, -1},
    {"DirectNonDataGoodWithoutRegisters", false, ScriptedReply::Good(), status::kPassThroughFailed, -1, true},
    {"DirectNonDataGoodWithRegisters", false, ScriptedReply::CheckCondition(test::PassThroughInfoSense(0x50)),
     status::kSuccess, 0x50, true},
    {"DirectNonDataErr", false, ScriptedReply::CheckCondition(test::DescriptorSense(0x0B, 0x00, 0x00, 0x51, 0x04)),
     status::kDeviceRejected, 0x51, true},
    // QEMU's IDE ends PIO data-in with DRQ set; asked with CK_COND, libata reports this.
    {"DirectDataInAbortedWithoutRegisters", false, ScriptedReply::CheckCondition(test::FixedSense(0x0B, 0x00, 0x00)),
     status::kPassThroughFailed, -1},
    {"DirectIllegalRequest", false, ScriptedReply::CheckCondition(test::FixedSense(0x05, 0x24, 0x00)),
     status::kPassThroughFailed, -1},
    {"DirectBusy", false, ScriptedReply::ScsiStatus(0x08), status::kPassThroughFailed, -1},
    {"DirectIoctlFailure", false, ScriptedReply::IoctlFailure(ENOTTY), status::kPassThroughFailed, -1},
    {"DirectTransportError", false, ScriptedReply::HostError(0x03), status::kPassThroughFailed, -1},
};

class ChannelOutcome : public ::testing::TestWithParam<OutcomeCase> {};

// Sends one command against one scripted reply and checks three things together: the code, the
// request for registers in the CDB, and the registers kept. Read-back is off, so on SAT nothing
// else could supply registers.
TEST_P(ChannelOutcome, MapsToStatusCode) {
  const OutcomeCase& c = GetParam();
  ScriptedDeviceIo io;
  io.usbBus = c.usb;
  CAtaChannel channel(io);
  ASSERT_EQ(channel.Open("/dev/sdz"), status::kSuccess);
  io.Queue(c.reply);
  uint8_t buffer[512];
  AtaCommand command = DataInCommand(buffer, sizeof buffer);
  // The data span is cleared along with the protocol; a non-data command that still carried the
  // 512-byte buffer would describe a transfer that does not take place.
  if (c.nonData) {
    command.protocol = AtaProtocol::kNonData;
    command.data = {};
  }
  EXPECT_EQ(channel.SendCommand(command, false), c.expected);
  // Only non-data and data-out commands ask for the registers.
  if (!c.usb) {
    // CK_COND is bit 5 (20h) of CDB byte 2. It makes a successful command end in CHECK CONDITION
    // with the registers in the sense, which is why a bare GOOD is a failure for the non-data rows
    // but a success for data-in.
    EXPECT_EQ(io.Last().cdb[2] & 0x20, c.nonData ? 0x20 : 0x00);
  }
  // Without the read-back the SAT path has no registers to report.
  if (c.returnedStatus >= 0) {
    ASSERT_TRUE(channel.LastRegisters().has_value());
    EXPECT_EQ(channel.LastRegisters()->status, c.returnedStatus);
  } else {
    EXPECT_FALSE(channel.LastRegisters().has_value());
  }
}

// The case name becomes part of the test name, as in
// Table/ChannelOutcome.MapsToStatusCode/SatGood. A new row therefore needs a name that is unique
// in its table and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, ChannelOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Who refused: the bridge or the drive ---------------------------------------------

struct RefusalCase {
  const char* name;
  ScriptedReply reply;
  // What BridgeRefused() must return after this reply. The status code cannot tell the two sides
  // apart, since a refusal by either gives kDeviceRejected.
  bool bridgeRefused;
};
// Failure messages and test lists name the case, not its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The bridge counts as the refuser for sense key 5h (ILLEGAL REQUEST) with ASC 20h or 24h and no
// drive registers. ASC 26h under the same key does not count, nor does another key such as 2h. The
// descriptor row spells out its bytes: 72h, key 05h, ASC 20h, ASCQ 00h, and a last byte of 0 for
// no descriptors following.
const RefusalCase kRefusals[] = {
    {"InvalidOperationCode", ScriptedReply::CheckCondition(test::FixedSense(0x05, 0x20, 0x00)), true},
    {"InvalidFieldInCdb", ScriptedReply::CheckCondition(test::FixedSense(0x05, 0x24, 0x00)), true},
    {"DescriptorFormatWithoutRegisters", ScriptedReply::CheckCondition({0x72, 0x05, 0x20, 0x00, 0, 0, 0, 0}), true},
    // The drive ran it and said no: its registers came back.
    {"DriveAborted", ScriptedReply::CheckCondition(test::DescriptorSense(0x0B, 0x00, 0x00, 0x51, 0x04)), false},
    {"OtherIllegalRequest", ScriptedReply::CheckCondition(test::FixedSense(0x05, 0x26, 0x00)), false},
    {"NotReady", ScriptedReply::CheckCondition(test::FixedSense(0x02, 0x3A, 0x00)), false},
    {"Good", ScriptedReply::Good(), false},
};

class BridgeRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Runs a refused or good command, then a good one on the same channel, so the flag is shown to
// describe the latest command and not to stick.
TEST_P(BridgeRefusal, KeepsTheDesignedCodeAndTellsWhoRefused) {
  const RefusalCase& c = GetParam();
  ScriptedDeviceIo io;
  io.usbBus = true;
  CAtaChannel channel(io);
  ASSERT_EQ(channel.Open("/dev/sdz"), status::kSuccess);
  io.Queue(c.reply);
  uint8_t buffer[512];
  AtaCommand command = DataInCommand(buffer, sizeof buffer);
  const DeviceResult code = channel.SendCommand(command, false);
  // The expected code is worked out from the reply: SCSI status 0 is success, anything else is a
  // rejection. That holds because the rows are either GOOD or CHECK CONDITION. A BUSY row would
  // break it, as SAT reports that as kSatFailed.
  EXPECT_EQ(code, c.reply.result.scsiStatus == 0 ? DeviceStatus::kSuccess : status::kDeviceRejected);
  EXPECT_EQ(channel.BridgeRefused(), c.bridgeRefused);
  // A later command that succeeds clears it.
  io.Queue(ScriptedReply::Good());
  EXPECT_EQ(channel.SendCommand(command, false), status::kSuccess);
  EXPECT_FALSE(channel.BridgeRefused());
}

INSTANTIATE_TEST_SUITE_P(Table, BridgeRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Copy-back rules ------------------------------------------------------------------

TEST_F(ChannelFixture, SatShortDataInCopiesOnlyWhatCameBack) {
  OpenAs(true);
  ScriptedReply reply = ScriptedReply::Good(Pattern(14));
  // The residual is the part of the request that was not transferred, so 512 - 498 leaves 14 bytes
  // received.
  reply.result.resid = 512 - 14;
  io.Queue(reply);
  Bytes buffer(512, kFill);
  AtaCommand command = DataInCommand(buffer.data(), 512);
  EXPECT_EQ(channel.SendCommand(command, false), status::kSuccess);
  EXPECT_EQ(channel.LastReceived(), 14u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 14), Pattern(14));
  // On SAT the tail keeps the caller's old bytes. The direct path differs: it hands back the whole
  // buffer with a zeroed tail.
  EXPECT_EQ(Bytes(buffer.begin() + 14, buffer.end()), Bytes(498, kFill));
}

// A residual equal to the request means zero bytes arrived. The command still succeeds, the buffer
// keeps its fill, and LastReceived stays at the requested 512 instead of dropping to 0, so a
// caller cannot use it to detect an empty answer.
TEST_F(ChannelFixture, SatNothingReturnedLeavesLengthAndBuffer) {
  OpenAs(true);
  ScriptedReply reply = ScriptedReply::Good();
  reply.result.resid = 512;
  io.Queue(reply);
  Bytes buffer(512, kFill);
  AtaCommand command = DataInCommand(buffer.data(), 512);
  EXPECT_EQ(channel.SendCommand(command, false), status::kSuccess);
  EXPECT_EQ(channel.LastReceived(), 512u);
  EXPECT_EQ(buffer, Bytes(512, kFill));
}

TEST_F(ChannelFixture, SatFailureCopiesNothing) {
  OpenAs(true);
  ScriptedReply reply = ScriptedReply::CheckCondition(test::FixedSense(0x05, 0x20, 0x00));
  // Data is scripted along with the failure on purpose: the buffer could otherwise stay unchanged
  // simply because there was nothing to copy.
  reply.dataIn = Pattern(512);
  io.Queue(reply);
  Bytes buffer(512, kFill);
  AtaCommand command = DataInCommand(buffer.data(), 512);
  EXPECT_EQ(channel.SendCommand(command, false), status::kDeviceRejected);
  EXPECT_EQ(buffer, Bytes(512, kFill));
  EXPECT_EQ(channel.LastReceived(), 512u);
}

// The counterpart of the SAT failure case. On the direct path the request itself went through and
// the drive set ERR, so the caller gets the rejection, the 512 bytes and the registers together.
TEST_F(ChannelFixture, DirectDataInWithErrStillCopiesDataAndAllRegisters) {
  OpenAs(false);
  ScriptedReply reply = ScriptedReply::CheckCondition(test::DescriptorSense(0x0B, 0x00, 0x00, 0x51, 0x04));
  reply.dataIn = Pattern(512);
  io.Queue(reply);
  Bytes buffer(512, kFill);
  AtaCommand command = DataInCommand(buffer.data(), 512);
  EXPECT_EQ(channel.SendCommand(command, false), status::kDeviceRejected);
  EXPECT_EQ(buffer, Pattern(512));
  // Error, Count, LBA Low/Mid/High, Device, Status as the descriptor gave them.
  ASSERT_TRUE(channel.LastRegisters().has_value());
  EXPECT_EQ(LowOrder(*channel.LastRegisters()), Bytes({0x04, 0x00, 0x11, 0x22, 0x33, 0xE0, 0x51}));
}

// A host error means the request did not complete, so the scripted data must not reach the caller.
// This is the line between a failed request and a drive error on the direct path: the latter does
// copy.
TEST_F(ChannelFixture, DirectFailedRequestCopiesNothing) {
  OpenAs(false);
  ScriptedReply reply = ScriptedReply::HostError(0x01);
  reply.dataIn = Pattern(512);
  io.Queue(reply);
  Bytes buffer(512, kFill);
  AtaCommand command = DataInCommand(buffer.data(), 512);
  EXPECT_EQ(channel.SendCommand(command, false), status::kPassThroughFailed);
  EXPECT_EQ(buffer, Bytes(512, kFill));
}

TEST_F(ChannelFixture, DirectShortDataInLeavesZerosFromTheBounceBuffer) {
  OpenAs(false);
  // A bounce buffer handed out dirty must still reach the caller zero-filled.
  channel.SetAllocator([](size_t size) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[size]);
    // 5Ah differs from both the caller's fill and zero, so a wrong tail byte tells where it came
    // from: AAh was not copied, 5Ah was copied from memory that had not been cleared.
    std::memset(p.get(), 0x5A, size);
    return p;
  });
  ScriptedReply reply = ScriptedReply::CheckCondition(test::PassThroughInfoSense(0x50));
  reply.dataIn = Pattern(14);
  reply.result.resid = 498;
  io.Queue(reply);
  Bytes buffer(512, kFill);
  AtaCommand command = DataInCommand(buffer.data(), 512);
  EXPECT_EQ(channel.SendCommand(command, false), status::kSuccess);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 14), Pattern(14));
  EXPECT_EQ(Bytes(buffer.begin() + 14, buffer.end()), Bytes(498, 0));
  // The direct path reports the requested length even though the residual says 14 bytes came,
  // whereas SAT reports 14 for the same short transfer.
  EXPECT_EQ(channel.LastReceived(), 512u);
}

TEST_F(ChannelFixture, SatNoDataCommandHasNoBufferAndNoDirection) {
  OpenAs(true);
  AtaCommand command = DataInCommand(nullptr, 0);
  // An empty span with a data-out protocol separates the two decisions: direction and buffer
  // follow the span, while the CDB follows the protocol. PIO Data-Out is protocol 5, held from bit
  // 1 up, so byte 1 becomes 5 << 1 = 0Ah. No reply is queued here, so the scripted io's default
  // answer has to be a success.
  command.protocol = AtaProtocol::kPioDataOut;
  EXPECT_EQ(channel.SendCommand(command, false), status::kSuccess);
  EXPECT_EQ(io.Last().direction, ScsiDirection::None);
  EXPECT_FALSE(io.Last().hasBuffer);
  EXPECT_EQ(io.Last().dataLength, 0u);
  // The protocol is still the command's: PIO Data-Out.
  EXPECT_EQ(io.Last().cdb[1], 0x0A);
}

TEST_F(ChannelFixture, UseDmaSelectsTheDmaProtocolOnBothTransports) {
  for (bool usb : {true, false}) {
    // A separate io and channel per pass keep the two transports from sharing recorded requests or
    // an open handle; the fixture's own pair is not used.
    ScriptedDeviceIo local;
    local.usbBus = usb;
    CAtaChannel ch(local);
    ASSERT_EQ(ch.Open("/dev/sdz"), status::kSuccess);
    uint8_t buffer[512];
    AtaCommand command = DataInCommand(buffer, 512);
    command.protocol = AtaProtocol::kDmaIn;
    ch.SendCommand(command, false);
    // DMA is protocol 6, and 6 << 1 is 0Ch. Byte 1 holds the protocol in both the 12-byte and the
    // 16-byte CDB, so one check serves both transports. The result of the command is ignored,
    // since only the CDB matters.
    EXPECT_EQ(local.Last().cdb[1], 0x0C) << (usb ? "usb" : "direct");
  }
}

// Every register byte in its place, on both transports, with and without the high-order bytes.
struct ExtendCase {
  const char* name;
  bool usb;
  bool extended;
  Bytes cdb;
};
// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const ExtendCase& c, std::ostream* os) { *os << c.name; }

// In the 16-byte CDB (85h) each high-order byte comes just before its low-order one: features
// 1101h gives 11h, 01h. Byte 1 is the non-data protocol, 3 << 1 = 06h, plus 1 for EXTEND. SAT uses
// the 12-byte CDB (A1h) for 28-bit commands, but that has no room for high-order bytes, so an
// extended command moves to 85h. Byte 2 is 20h on the direct path, which asks for registers, and
// 00h on SAT.
const ExtendCase kExtends[] = {
    {"DirectExtended",
     false,
     true,
     {0x85, 0x07, 0x20, 0x11, 0x01, 0x12, 0x02, 0x13, 0x03, 0x14, 0x04, 0x15, 0x05, 0x40, 0x25, 0x00}},
    // A 28-bit command never sends its high-order bytes.
    {"Direct28Bit",
     false,
     false,
     {0x85, 0x06, 0x20, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x40, 0x25, 0x00}},
    {"SatExtended",
     true,
     true,
     {0x85, 0x07, 0x00, 0x11, 0x01, 0x12, 0x02, 0x13, 0x03, 0x14, 0x04, 0x15, 0x05, 0x40, 0x25, 0x00}},
    {"Sat28Bit", true, false, {0xA1, 0x06, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x40, 0x25, 0x00, 0x00}},
};

class ChannelRegisters : public ::testing::TestWithParam<ExtendCase> {};

TEST_P(ChannelRegisters, LandInTheirBytes) {
  const ExtendCase& c = GetParam();
  ScriptedDeviceIo io;
  io.usbBus = c.usb;
  CAtaChannel channel(io);
  ASSERT_EQ(channel.Open("/dev/sdz"), status::kSuccess);
  io.Queue(ScriptedReply::CheckCondition(test::PassThroughInfoSense(0x50)));
  AtaCommand command;
  // The digits mark each byte's place: 0x are low-order and 1x high-order. The LBA 151413050403h
  // splits into low bytes 03h, 04h, 05h and high bytes 13h, 14h, 15h. The protocol is left at its
  // default, which the tables expect to be non-data.
  command.registers = {.features = 0x1101, .count = 0x1202, .lba = 0x151413050403, .device = 0x40, .command = 0x25};
  command.extended = c.extended;
  channel.SendCommand(command, false);
  // Comparing whole vectors also checks the CDB's length, 12 or 16 bytes, and so the choice of
  // format.
  EXPECT_EQ(io.Last().cdb, c.cdb);
}

INSTANTIATE_TEST_SUITE_P(Table, ChannelRegisters, ::testing::ValuesIn(kExtends),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Bounce buffer --------------------------------------------------------------------

TEST_F(ChannelFixture, BounceBufferIsThreeTimesTheLengthPlus63) {
  for (bool usb : {true, false}) {
    ScriptedDeviceIo local;
    local.usbBus = usb;
    CAtaChannel ch(local);
    std::vector<size_t> sizes;
    // The allocator is replaced before Open here and after it in other tests; both work, so
    // opening does not reset it. The sizes are recorded and the request passed on, so the command
    // still runs to its end.
    ch.SetAllocator([&](size_t size) {
      sizes.push_back(size);
      return CAtaChannel::DefaultAllocator(size);
    });
    ASSERT_EQ(ch.Open("/dev/sdz"), status::kSuccess);
    uint8_t buffer[512];
    AtaCommand command = DataInCommand(buffer, 512);
    ch.SendCommand(command, true);
    ASSERT_GE(sizes.size(), 1u);
    // For 512 bytes this is 1536 + 63 = 1599. The test pins the exact size, so a change to the
    // buffer's layout has to be made here too.
    EXPECT_EQ(sizes[0], 3u * 512 + 63);
    // The read-back (SAT only) gets its own 105-byte buffer.
    EXPECT_EQ(sizes.size(), usb ? 2u : 1u);
    if (usb) {
      // The same formula applied to the 14-byte ATA status descriptor: 3 * 14 + 63 = 105.
      EXPECT_EQ(sizes[1], 105u);
    }
  }
}

// Read-back is requested too, so an empty request list shows that neither the command nor the
// read-back went out. Memory has to be obtained before anything reaches the drive; otherwise a
// command could run with its result lost.
TEST_F(ChannelFixture, AllocationFailureSendsNothing) {
  for (bool usb : {true, false}) {
    ScriptedDeviceIo local;
    local.usbBus = usb;
    CAtaChannel ch(local);
    ch.SetAllocator([](size_t) { return std::unique_ptr<uint8_t[]>(); });
    ASSERT_EQ(ch.Open("/dev/sdz"), status::kSuccess);
    Bytes buffer(512, kFill);
    AtaCommand command = DataInCommand(buffer.data(), 512);
    EXPECT_EQ(ch.SendCommand(command, true), status::kNoMemory);
    EXPECT_TRUE(local.requests.empty());
    EXPECT_EQ(buffer, Bytes(512, kFill));
  }
}

TEST_F(ChannelFixture, NoDataCommandNeedsNoAllocation) {
  OpenAs(false);
  // This allocator fails on every call, so success below proves that a command without data does
  // not ask for memory.
  channel.SetAllocator([](size_t) { return std::unique_ptr<uint8_t[]>(); });
  io.Queue(ScriptedReply::CheckCondition(test::PassThroughInfoSense(0x50)));
  CAtaDevice device(io);
  AtaCommand command = DataInCommand(nullptr, 0);
  command.protocol = AtaProtocol::kNonData;
  EXPECT_EQ(channel.SendCommand(command, false), status::kSuccess);
}

// ---- Status read-back -----------------------------------------------------------------

struct ReadBackCase {
  const char* name;
  // The answer to the second request, the read-back; the command before it gets a plain GOOD.
  ScriptedReply reply;
  bool takenOver;
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }

// An answer is accepted when it starts with 09h and then 0Ch, the count of bytes that follow, 14
// in all. The two wrong rows each change one of those bytes and keep a plausible status of 50h at
// the end, so accepting them would yield believable but false registers. An empty or failed answer
// is turned down as well.
const ReadBackCase kReadBacks[] = {
    {"Descriptor", ScriptedReply::Good(test::AtaStatusDescriptor(0x50, 0x00, 0x02)), true},
    {"DescriptorWithErr", ScriptedReply::Good(test::AtaStatusDescriptor(0x51, 0x04, 0x00)), true},
    {"WrongLength", ScriptedReply::Good({0x09, 0x0B, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0xE0, 0x50}), false},
    {"WrongType", ScriptedReply::Good({0x0A, 0x0C, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0xE0, 0x50}), false},
    {"NoData", ScriptedReply::Good(), false},
    {"IllegalRequest", ScriptedReply::CheckCondition(test::FixedSense(0x05, 0x24, 0x00)), false},
    {"IoctlFailure", ScriptedReply::IoctlFailure(EIO), false},
};

class StatusReadBack : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(StatusReadBack, TakenOverOnlyFromAnAtaStatusDescriptor) {
  const ReadBackCase& c = GetParam();
  ScriptedDeviceIo io;
  io.usbBus = true;
  CAtaChannel channel(io);
  ASSERT_EQ(channel.Open("/dev/sdz"), status::kSuccess);
  // Replies are used up in the order queued: this one answers the command, the next one the
  // read-back. Swapping them would test the command's outcome instead.
  io.Queue(ScriptedReply::Good());
  io.Queue(c.reply);
  Bytes data(512, 1);
  AtaCommand command;
  command.registers = {.features = 0x03, .count = 0x01, .device = 0xE0, .command = 0x92};
  // The command is extended, yet the registers below are expected without extend. The flag follows
  // the descriptor that came back, not the command that was sent.
  command.extended = true;
  command.protocol = AtaProtocol::kPioDataOut;
  command.data = data;
  // Success is expected for every row, including those where the read-back fails: it can add
  // registers but has no say in the result.
  EXPECT_EQ(channel.SendCommand(command, true), status::kSuccess);
  ASSERT_EQ(io.requests.size(), 2u);
  if (c.takenOver) {
    const Bytes& d = c.reply.dataIn;
    ASSERT_TRUE(channel.LastRegisters().has_value());
    // In the descriptor the low-order bytes sit at odd places: error at 3, count at 5, LBA at 7, 9
    // and 11. Device and status follow at 12 and 13. The even places from 4 to 10 belong to the
    // high-order bytes.
    EXPECT_EQ(LowOrder(*channel.LastRegisters()), Bytes({d[3], d[5], d[7], d[9], d[11], d[12], d[13]}));
    // Without EXTEND the high-order bytes are not valid.
    EXPECT_FALSE(channel.LastRegisters()->extend);
  } else {
    EXPECT_FALSE(channel.LastRegisters().has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StatusReadBack, ::testing::ValuesIn(kReadBacks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelFixture, ReadBackWithExtendRefreshesHighOrderBytes) {
  OpenAs(true);
  io.Queue(ScriptedReply::Good());
  // Byte 2 is 01h, the EXTEND flag, which makes the high-order bytes count: C1h at 4 is the
  // count's, and C2h, C3h, C4h at 6, 8 and 10 become lba[3] to lba[5]. The command itself was not
  // extended.
  io.Queue(ScriptedReply::Good({0x09, 0x0C, 0x01, 0x00, 0xC1, 0x02, 0xC2, 0x11, 0xC3, 0x22, 0xC4, 0x33, 0xE0, 0x50}));
  uint8_t data[512] = {};
  AtaCommand command = DataInCommand(data, 512);
  EXPECT_EQ(channel.SendCommand(command, true), status::kSuccess);
  ASSERT_TRUE(channel.LastRegisters().has_value());
  const AtaRegisters& r = *channel.LastRegisters();
  EXPECT_EQ(LowOrder(r), Bytes({0x00, 0x02, 0x11, 0x22, 0x33, 0xE0, 0x50}));
  EXPECT_TRUE(r.extend);
  EXPECT_EQ(Bytes({r.countHigh, r.lba[3], r.lba[4], r.lba[5]}), Bytes({0xC1, 0xC2, 0xC3, 0xC4}));
}

// The first reply has a sense without registers, so status 51h and error 04h can come only from
// the second. The result still reports the first.
TEST_F(ChannelFixture, ReadBackRunsAfterAFailedCommandAndDoesNotChangeItsResult) {
  OpenAs(true);
  io.Queue(ScriptedReply::CheckCondition(test::FixedSense(0x0B, 0x00, 0x00)));
  io.Queue(ScriptedReply::Good(test::AtaStatusDescriptor(0x51, 0x04, 0x00)));
  uint8_t data[512] = {};
  AtaCommand command = DataInCommand(data, 512);
  EXPECT_EQ(channel.SendCommand(command, true), status::kDeviceRejected);
  ASSERT_EQ(io.requests.size(), 2u);
  ASSERT_TRUE(channel.LastRegisters().has_value());
  EXPECT_EQ(channel.LastRegisters()->status, 0x51);
  EXPECT_EQ(channel.LastRegisters()->error, 0x04);
}

TEST_F(ChannelFixture, DirectPathIgnoresReadBack) {
  OpenAs(false);
  io.Queue(ScriptedReply::CheckCondition(test::PassThroughInfoSense(0x50)));
  uint8_t data[512] = {};
  AtaCommand command = DataInCommand(data, 512);
  EXPECT_EQ(channel.SendCommand(command, true), status::kSuccess);
  // One request although read-back was asked for: the direct path takes registers from the
  // command's own sense and has no need of a second trip.
  EXPECT_EQ(io.requests.size(), 1u);
}

// ---- Open and close -------------------------------------------------------------------

TEST_F(ChannelFixture, FailedOpenLeavesTheChannelClosed) {
  io.openError = EACCES;
  // Starts as a plausible value so the test can tell that a failed Open overwrites it; a caller
  // that ignores the result is not left holding a stale handle.
  Handle handle = 42;
  EXPECT_EQ(channel.Open("/dev/sdz", &handle), status::kOpenFailed);
  EXPECT_EQ(handle, kInvalidHandle);
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(channel.Transport(), AtaTransport::kDirect);
  EXPECT_EQ(channel.LastError(), EACCES);
  // The bus is asked about only after a successful open, as there is no device to ask before that.
  EXPECT_EQ(io.usbQueries, 0);
}

TEST_F(ChannelFixture, BusTypeIsDecidedOncePerOpen) {
  io.usbBus = true;
  Handle handle = kInvalidHandle;
  ASSERT_EQ(channel.Open("/dev/sdz", &handle), status::kSuccess);
  EXPECT_NE(handle, kInvalidHandle);
  EXPECT_EQ(channel.Transport(), AtaTransport::kSat);
  uint8_t data[512];
  AtaCommand command = DataInCommand(data, 512);
  channel.SendCommand(command, false);
  channel.SendCommand(command, false);
  // Two commands and still one query: the answer from Open is kept. The request below must also
  // carry the same handle that Open gave out.
  EXPECT_EQ(io.usbQueries, 1);
  EXPECT_EQ(io.requests[0].handle, handle);
}

// Counts closes through three opens. The second open closes the first handle, the third closes the
// second, and Close closes the last, which makes three. The bus changes between opens to show that
// the transport is decided afresh, and that Close puts it back to direct even after a USB device.
TEST_F(ChannelFixture, ReopenClosesTheOldHandleAndCloseClearsUsb) {
  io.usbBus = true;
  Handle first = kInvalidHandle;
  ASSERT_EQ(channel.Open("/dev/sdz", &first), status::kSuccess);
  io.usbBus = false;
  ASSERT_EQ(channel.Open("/dev/sdy"), status::kSuccess);
  EXPECT_EQ(io.closedHandles, std::vector<Handle>({first}));
  EXPECT_EQ(channel.Transport(), AtaTransport::kDirect);
  io.usbBus = true;
  ASSERT_EQ(channel.Open("/dev/sdy"), status::kSuccess);
  EXPECT_EQ(channel.Close(), status::kSuccess);
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(channel.Transport(), AtaTransport::kDirect);
  EXPECT_EQ(io.closedHandles.size(), 3u);
  // Closing a closed channel closes nothing.
  EXPECT_EQ(channel.Close(), status::kSuccess);
  EXPECT_EQ(io.closedHandles.size(), 3u);
}

TEST_F(ChannelFixture, ForcedTransportLastsUntilTheNextOpen) {
  OpenAs(false);
  // Overrides what Open found for a non-USB device. The first CDB byte shows the effect: A1h is
  // the 12-byte form SAT uses for a 28-bit command, 85h the 16-byte form of the direct path.
  channel.ForceTransport(AtaTransport::kSat);
  uint8_t data[512];
  AtaCommand command = DataInCommand(data, 512);
  channel.SendCommand(command, false);
  EXPECT_EQ(io.Last().cdb[0], 0xA1);
  ASSERT_EQ(channel.Open("/dev/sdz"), status::kSuccess);
  EXPECT_EQ(channel.Transport(), AtaTransport::kDirect);
  channel.SendCommand(command, false);
  EXPECT_EQ(io.Last().cdb[0], 0x85);
}

// What a failure's detail says: the drive's registers where they came back, else the
// sense or the system's error, so that a failed segment can be told apart from a lost drive.
struct DetailCase {
  const char* name;
  bool usb;
  ScriptedReply reply;
  const char* detail;
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }

// The first and third rows hold the same reply: direct reports just the registers, while SAT adds
// the sense after them. With no registers in the sense, the sense stands alone; with no sense, the
// SCSI status or the system's error is given. Numbers are hexadecimal with an h: one digit for the
// sense key, two for register bytes, four for host and driver status. The wording of EIO comes
// from the C library.
const DetailCase kDetails[] = {
    {"DirectErr", false, ScriptedReply::CheckCondition(test::DescriptorSense(0x0B, 0x00, 0x00, 0x51, 0x04)),
     "drive reported ERR, error 04h (status 51h)"},
    {"DirectDrq", false, ScriptedReply::CheckCondition(test::PassThroughInfoSense(0x58)),
     "drive reported DRQ, error 00h (status 58h)"},
    {"SatErrInSense", true, ScriptedReply::CheckCondition(test::DescriptorSense(0x0B, 0x00, 0x00, 0x51, 0x04)),
     "drive reported ERR, error 04h (status 51h); CHECK CONDITION, sense key Bh, ASC/ASCQ 00h/00h"},
    {"SatIllegalRequest", true, ScriptedReply::CheckCondition(test::FixedSense(0x05, 0x20, 0x00)),
     "CHECK CONDITION, sense key 5h, ASC/ASCQ 20h/00h"},
    {"SatIoctlFailure", true, ScriptedReply::IoctlFailure(EIO), "SG_IO failed: Input/output error"},
    {"SatBusy", true, ScriptedReply::ScsiStatus(0x08), "SCSI status 08h"},
    {"DirectTransportError", false, ScriptedReply::HostError(0x03),
     "SG_IO failed: host status 0003h, driver status 0000h"},
};

class ChannelDetail : public ::testing::TestWithParam<DetailCase> {};

TEST_P(ChannelDetail, SaysWhatCameBack) {
  const DetailCase& c = GetParam();
  ScriptedDeviceIo io;
  io.usbBus = c.usb;
  CAtaChannel channel(io);
  ASSERT_EQ(channel.Open("/dev/sdz"), status::kSuccess);
  io.Queue(c.reply);
  uint8_t buffer[512];
  AtaCommand command = DataInCommand(buffer, sizeof buffer);
  const DeviceResult result = channel.SendCommand(command, false);
  EXPECT_TRUE(result.Failed());
  // Compared as a whole string, so a change in wording, spacing or digit count has to be made in
  // the table as well.
  EXPECT_EQ(result.detail(), c.detail);
}

INSTANTIATE_TEST_SUITE_P(Table, ChannelDetail, ::testing::ValuesIn(kDetails),
                         [](const auto& info) { return std::string(info.param.name); });

// The detail joins the path as given to Open with the system's text for the error number, so the
// message stands on its own when several drives are tried.
TEST_F(ChannelFixture, FailedOpenNamesThePathAndTheReason) {
  io.openError = EACCES;
  const DeviceResult result = channel.Open("/dev/sdq");
  EXPECT_EQ(result, status::kOpenFailed);
  EXPECT_EQ(result.detail(), "cannot open /dev/sdq: Permission denied");
}

TEST_F(ChannelFixture, RequestErrorIsKeptForTheCaller) {
  OpenAs(false);
  io.Queue(ScriptedReply::IoctlFailure(EPERM));
  uint8_t data[512];
  AtaCommand command = DataInCommand(data, 512);
  EXPECT_EQ(channel.SendCommand(command, false), status::kPassThroughFailed);
  EXPECT_EQ(channel.LastError(), EPERM);
  io.Queue(ScriptedReply::CheckCondition(test::PassThroughInfoSense(0x50)));
  EXPECT_EQ(channel.SendCommand(command, false), status::kSuccess);
  // A request that succeeds resets the error to 0. Without that, EPERM from the earlier command
  // would be blamed on a later one that went well.
  EXPECT_EQ(channel.LastError(), 0);
}

}  // namespace
}  // namespace cobaltix
