// Reading sense data: where the ATA registers come from and when they are trusted.
#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "device/SatSense.h"
#include "tests/support/ScriptedDeviceIo.h"

namespace cobaltix {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(Bytes a, const Bytes& b) {
  for (uint8_t x : b) a.push_back(x);
  return a;
}

Bytes Truncated(Bytes b, size_t length) {
  b.resize(length);
  return b;
}

Bytes WithByte(Bytes b, size_t index, uint8_t value) {
  b[index] = value;
  return b;
}

struct SenseCase {
  const char* name;
  Bytes sense;
  bool valid;
  uint8_t senseKey;
  uint8_t asc;
  uint8_t ascq;
  bool hasRegisters;
  uint8_t status;  // when hasRegisters
  bool passThroughInfo;
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }

const SenseCase kSense[] = {
    {"DescriptorFirst", test::PassThroughInfoSense(0x50), true, 0x01, 0x00, 0x1D, true, 0x50, true},
    {"DescriptorAfterAnother", test::DescriptorSense(0x01, 0x00, 0x1D, 0x50, 0, true), true, 0x01, 0x00, 0x1D, true,
     0x50, true},
    {"DescriptorDeferred", WithByte(test::PassThroughInfoSense(0x50), 0, 0x73), true, 0x01, 0x00, 0x1D, true, 0x50,
     true},
    {"DescriptorWithAbortedErr", test::DescriptorSense(0x0B, 0x00, 0x00, 0x51, 0x04), true, 0x0B, 0x00, 0x00, true,
     0x51, false},
    {"FixedPassThroughInfo", test::FixedSense(0x01, 0x00, 0x1D, 0x50), true, 0x01, 0x00, 0x1D, true, 0x50, true},
    {"FixedWithValidBit", WithByte(test::FixedSense(0x01, 0x00, 0x1D, 0x50), 0, 0xF0), true, 0x01, 0x00, 0x1D, true,
     0x50, true},
    // Registers in fixed format with another ASC are not where SAT puts them on every kernel.
    {"FixedAbortedNotTrusted", test::FixedSense(0x0B, 0x00, 0x00, 0x51, 0x04), true, 0x0B, 0x00, 0x00, false, 0, false},
    {"FixedIllegalRequest", test::FixedSense(0x05, 0x20, 0x00), true, 0x05, 0x20, 0x00, false, 0, false},
    {"FixedTooShortForAsc", Truncated(test::FixedSense(0x01, 0x00, 0x1D, 0x50), 12), true, 0x01, 0, 0, false, 0, false},
    {"Empty", {}, false, 0, 0, 0, false, 0, false},
    {"UnknownResponseCode", Bytes(18, 0x00), false, 0, 0, 0, false, 0, false},
    // Header says more descriptors follow than were written: parse what is there.
    {"HeaderLengthPastEnd", WithByte(test::PassThroughInfoSense(0x50), 7, 0xF4), true, 0x01, 0x00, 0x1D, true, 0x50,
     true},
    // The ATA descriptor is cut short by the end of the data.
    {"DescriptorCutShort", Truncated(test::PassThroughInfoSense(0x50), 20), true, 0x01, 0x00, 0x1D, false, 0, true},
    // A leading descriptor claims more bytes than there are: the walk stops there.
    {"LeadingDescriptorPastEnd",
     Concat({0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 22, 0x00, 0xFE}, test::AtaStatusDescriptor(0x50, 0, 0)), true, 0x01, 0x00,
     0x1D, false, 0, true},
    // A 09h descriptor of the wrong length is skipped, the right one after it is found.
    {"WrongLengthThenRight",
     Concat({0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 18, 0x09, 0x02, 0x00, 0x00}, test::AtaStatusDescriptor(0x50, 0, 0)), true,
     0x01, 0x00, 0x1D, true, 0x50, true},
    {"HeaderOnly", {0x72, 0x05, 0x24, 0x00}, true, 0x05, 0x24, 0x00, false, 0, false},
};

class SenseParsing : public ::testing::TestWithParam<SenseCase> {};

TEST_P(SenseParsing, ReadsKeyCodesAndRegisters) {
  const SenseCase& c = GetParam();
  // Exactly sized, so a read past the end shows under the address sanitizer.
  const Bytes sense = c.sense;
  const SenseInfo info = ParseSense(sense.empty() ? nullptr : sense.data(), sense.size());
  EXPECT_EQ(info.valid, c.valid);
  EXPECT_EQ(info.senseKey, c.senseKey);
  EXPECT_EQ(info.asc, c.asc);
  EXPECT_EQ(info.ascq, c.ascq);
  EXPECT_EQ(info.hasRegisters, c.hasRegisters);
  if (c.hasRegisters) {
    EXPECT_EQ(info.registers.status, c.status);
  }
  EXPECT_EQ(info.IsPassThroughInfo(), c.passThroughInfo);
}

INSTANTIATE_TEST_SUITE_P(Table, SenseParsing, ::testing::ValuesIn(kSense),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SenseParsing, DescriptorRegistersLandInTheirPlaces) {
  const Bytes sense = {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,    14,   0x09, 0x0C, 0x01,
                       0x04, 0xC1, 0x02, 0xC2, 0x11, 0xC3, 0x22, 0xC4, 0x33, 0xE0, 0x51};
  const SenseInfo info = ParseSense(sense.data(), sense.size());
  ASSERT_TRUE(info.hasRegisters);
  const AtaRegisters& r = info.registers;
  EXPECT_TRUE(r.extend);
  EXPECT_EQ(r.error, 0x04);
  EXPECT_EQ(r.countHigh, 0xC1);
  EXPECT_EQ(r.count, 0x02);
  EXPECT_EQ(Bytes(r.lba, r.lba + 6), Bytes({0x11, 0x22, 0x33, 0xC2, 0xC3, 0xC4}));
  EXPECT_EQ(r.device, 0xE0);
  EXPECT_EQ(r.status, 0x51);
}

TEST(SenseParsing, FixedRegistersComeFromTheSatOffsets) {
  const Bytes sense = test::FixedSense(0x01, 0x00, 0x1D, 0x50, 0x00);
  const SenseInfo info = ParseSense(sense.data(), sense.size());
  ASSERT_TRUE(info.hasRegisters);
  EXPECT_EQ(info.registers.status, 0x50);
  EXPECT_EQ(info.registers.device, 0xE0);
  EXPECT_EQ(info.registers.count, 0x01);
  EXPECT_EQ(Bytes(info.registers.lba, info.registers.lba + 3), Bytes({0x11, 0x22, 0x33}));
}

TEST(AtaStatusDescriptor, OnlyTheExactHeaderCounts) {
  AtaRegisters r;
  r.status = 0x99;
  const Bytes good = test::AtaStatusDescriptor(0x50, 0, 0);
  EXPECT_FALSE(ParseAtaStatusDescriptor(good.data(), 13, &r));
  EXPECT_EQ(r.status, 0x99);
  const Bytes wrong = WithByte(good, 1, 0x0E);
  EXPECT_FALSE(ParseAtaStatusDescriptor(wrong.data(), wrong.size(), &r));
  EXPECT_EQ(r.status, 0x99);
  EXPECT_TRUE(ParseAtaStatusDescriptor(good.data(), good.size(), &r));
  EXPECT_EQ(r.status, 0x50);
}

}  // namespace
}  // namespace cobaltix
