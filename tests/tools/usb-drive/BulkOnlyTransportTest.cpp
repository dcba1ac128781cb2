// The Bulk-Only Transport against a scripted host: the wrappers, the thirteen cases of host
// and device expectations, invalid wrappers and the reset that ends their halt.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/tools/usb-drive/TransportFixture.h"

namespace cobaltix::usbdrive::test {
namespace {

using Events = std::vector<std::string>;

const std::vector<uint8_t> kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kInquiry36 = {0x12, 0, 0, 0, 36, 0};
const std::vector<uint8_t> kReadCapacity10 = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// One block at LBA 2, and two blocks at LBA 2.
const std::vector<uint8_t> kRead10One = {0x28, 0, 0, 0, 0, 2, 0, 0, 1, 0};
const std::vector<uint8_t> kWrite10One = {0x2A, 0, 0, 0, 0, 2, 0, 0, 1, 0};
const std::vector<uint8_t> kWrite10Two = {0x2A, 0, 0, 0, 0, 2, 0, 0, 2, 0};

// What the host announced against what the command moves.
struct PhaseCase {
  const char* name;
  std::vector<uint8_t> cdb;
  uint32_t hostLength;
  bool hostIn;
  size_t dataOut;  // bytes the host sends after the wrapper
  uint8_t status;
  uint32_t residue;
  Events events;
  bool imageUnchanged;
};
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

const PhaseCase kPhaseCases[] = {
    {"HnDn", kTestUnitReady, 0, false, 0, kCswPassed, 0, {"in 13"}, true},
    {"HiDiEqual", kInquiry36, 36, true, 0, kCswPassed, 0, {"in 36", "in 13"}, true},
    // The host allows more than the command gives: the data, a halt, the residue.
    {"HiMoreThanDi", kReadCapacity10, 512, true, 0, kCswPassed, 504, {"in 8", "halt-in", "in 13"}, true},
    {"HiButNoData", kTestUnitReady, 64, true, 0, kCswPassed, 64, {"halt-in", "in 13"}, true},
    // The host allows less than the command gives: a phase error, nothing run.
    {"HiLessThanDi", kRead10One, 256, true, 0, kCswPhaseError, 256, {"halt-in", "in 13"}, true},
    {"HnButDi", kInquiry36, 0, false, 0, kCswPhaseError, 0, {"in 13"}, true},
    {"HnButDo", kWrite10One, 0, false, 0, kCswPhaseError, 0, {"in 13"}, true},
    // Directions that clash.
    {"HiButDo", kWrite10One, 512, true, 0, kCswPhaseError, 512, {"halt-in", "in 13"}, true},
    {"HoButDi", kRead10One, 512, false, 512, kCswPhaseError, 512, {"halt-out", "in 13"}, true},
    // The host sends more than the command takes: the rest is refused with a halt.
    {"HoMoreThanDo", kWrite10One, 1024, false, 512, kCswPassed, 512, {"halt-out", "in 13"}, false},
    {"HoButNoData", kTestUnitReady, 512, false, 0, kCswPassed, 512, {"halt-out", "in 13"}, true},
    {"HoLessThanDo", kWrite10Two, 512, false, 512, kCswPhaseError, 512, {"halt-out", "in 13"}, true},
    {"HoDoEqual", kWrite10One, 512, false, 512, kCswPassed, 0, {"in 13"}, false},
};

class PhaseTest : public BridgeFixture, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(PhaseTest, StatusResidueAndHaltsFollowTheCase) {
  const PhaseCase& c = GetParam();
  const std::vector<uint8_t> before = ImageBytes(2 * kBlockSize, kBlockSize);
  const Csw csw = Command(c.cdb, c.hostLength, c.hostIn, std::vector<uint8_t>(c.dataOut, 0xA5));
  EXPECT_EQ(csw.status, c.status);
  EXPECT_EQ(csw.residue, c.residue);
  EXPECT_EQ(m_host.Events(), c.events);
  EXPECT_EQ(ImageBytes(2 * kBlockSize, kBlockSize) == before, c.imageUnchanged);
}

INSTANTIATE_TEST_SUITE_P(Cases, PhaseTest, ::testing::ValuesIn(kPhaseCases), cobaltix::test::ReadableCaseName());

// A wrapper that is not valid or not meaningful.
struct InvalidCase {
  const char* name;
  size_t byte;  // of the wrapper, or kShort: one byte short
  uint8_t value;
};
void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }
constexpr size_t kShort = 0xFFFF;

const InvalidCase kInvalidCases[] = {
    {"OneByteShort", kShort, 0}, {"WrongSignature", 0, 'X'}, {"ReservedFlagBit", 12, 0x40},
    {"SecondUnit", 13, 1},       {"NoCommandBlock", 14, 0},  {"CommandBlockTooLong", 14, 17},
};

class InvalidWrapperTest : public BridgeFixture, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(InvalidWrapperTest, HaltsBothUntilTheReset) {
  const InvalidCase& c = GetParam();
  std::vector<uint8_t> cbw = Cbw(7, 0, false, kTestUnitReady);
  if (c.byte == kShort)
    cbw.pop_back();
  else
    cbw[c.byte] = c.value;
  m_host.Queue(cbw);
  EXPECT_EQ(m_transport->ServeOne(), BulkOnlyTransport::Step::kRefused);
  EXPECT_EQ(m_host.Events(), (Events{"halt-in", "halt-out"}));
  EXPECT_TRUE(m_host.In().empty());

  // A host that clears the halts without the reset is still refused.
  m_host.Events().clear();
  m_host.Queue(Cbw(8, 0, false, kTestUnitReady));
  EXPECT_EQ(m_transport->ServeOne(), BulkOnlyTransport::Step::kRefused);
  EXPECT_EQ(m_host.Events(), (Events{"halt-in", "halt-out"}));

  m_transport->Reset();
  const Csw csw = Command(kTestUnitReady, 0, false);
  EXPECT_EQ(csw.status, kCswPassed);
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidWrapperTest, ::testing::ValuesIn(kInvalidCases),
                         cobaltix::test::ReadableCaseName());

TEST_F(BridgeFixture, AResetDuringTheDataAbandonsTheCommand) {
  const std::vector<uint8_t> before = ImageBytes(2 * kBlockSize, kBlockSize);
  m_host.onSecondReceive = [&] { m_transport->Reset(); };
  m_host.Queue(Cbw(5, kBlockSize, false, kWrite10One));
  m_host.Queue(std::vector<uint8_t>(kBlockSize, 0x77));
  EXPECT_EQ(m_transport->ServeOne(), BulkOnlyTransport::Step::kAbandoned);
  EXPECT_TRUE(m_host.In().empty());  // no status for a command the host gave up
  EXPECT_EQ(ImageBytes(2 * kBlockSize, kBlockSize), before);
  m_host.onSecondReceive = nullptr;
  EXPECT_EQ(Command(kTestUnitReady, 0, false).status, kCswPassed);
}

TEST_F(BridgeFixture, AFailedEndpointEndsTheStep) {
  EXPECT_EQ(m_transport->ServeOne(), BulkOnlyTransport::Step::kEndpointFailed);
}

TEST_F(BridgeFixture, DataOutEndedEarlyIsAPhaseErrorAndWritesNothing) {
  const std::vector<uint8_t> before = ImageBytes(2 * kBlockSize, 2 * kBlockSize);
  m_host.Queue(Cbw(9, 1024, false, kWrite10Two));
  m_host.Queue(std::vector<uint8_t>(100, 0x5A));  // then the host gives up
  EXPECT_EQ(m_transport->ServeOne(), BulkOnlyTransport::Step::kServed);
  const Csw csw = ParseCsw(m_host.In().back());
  EXPECT_EQ(csw.status, kCswPhaseError);
  EXPECT_EQ(csw.residue, 924u);
  EXPECT_EQ(ImageBytes(2 * kBlockSize, 2 * kBlockSize), before);
}

}  // namespace
}  // namespace cobaltix::usbdrive::test
