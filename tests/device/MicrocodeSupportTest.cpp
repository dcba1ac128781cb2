// What IDENTIFY data claim about DOWNLOAD MICROCODE: validity bits and unreported limits.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <optional>

#include "device/MicrocodeSupport.h"

namespace cobaltix {
namespace {

// One set of IDENTIFY words with the claims expected from it. Words that are not listed stay zero,
// and an empty optional means that the drive reports no limit.
struct ClaimCase {
  const char* name;
  uint16_t w83, w86, w119, w120, w234, w235;
  bool supported, offsetsSupported, offsetsEnabled;
  std::optional<uint16_t> minBlocks, maxBlocks;
};
// Failure messages and test lists name the case, not its bytes.
void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

// Words 83, 119 and 120 count only when their top two bits are 01: 0x7D01 passes, while 0x3D01
// (00) and 0x8010 (10) do not. Support needs bit 0 in both words 83 and 86, so 0xBC00 turns it
// off. Offsets are read from bit 4 of words 119 and 120, independently of that. A limit of 0x0000
// or 0xFFFF means not reported.
const ClaimCase kClaims[] = {
    {"Everything", 0x7D01, 0xBC01, 0x4010, 0x4010, 1, 128, true, true, true, 1, 128},
    {"SupportedButNotEnabled", 0x7D01, 0xBC00, 0x4010, 0x4010, 1, 128, false, true, true, 1, 128},
    {"Word83NotValid", 0x3D01, 0xBC01, 0x4010, 0x4010, 1, 128, false, true, true, 1, 128},
    {"OffsetsWordsNotValid", 0x7D01, 0xBC01, 0x8010, 0x0010, 1, 128, true, false, false, 1, 128},
    {"OffsetsOnlySupported", 0x7D01, 0xBC01, 0x4010, 0x4000, 1, 128, true, true, false, 1, 128},
    {"LimitsNotReported", 0x7D01, 0xBC01, 0x4010, 0x4010, 0x0000, 0xFFFF, true, true, true, std::nullopt, std::nullopt},
    {"QemuIdeDisk", 0x7400, 0x3400, 0x0000, 0x0000, 0, 0, false, false, false, std::nullopt, std::nullopt},
};

class MicrocodeClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(MicrocodeClaims, ReadFromTheirWords) {
  const ClaimCase& c = GetParam();
  uint8_t identify[512] = {};
  // Stores a word low byte first: word 83 with 0x7D01 puts 0x01 at offset 166 and 0x7D at 167.
  auto put = [&](int word, uint16_t value) {
    identify[2 * word] = static_cast<uint8_t>(value);
    identify[2 * word + 1] = static_cast<uint8_t>(value >> 8);
  };
  put(83, c.w83);
  put(86, c.w86);
  put(119, c.w119);
  put(120, c.w120);
  put(234, c.w234);
  put(235, c.w235);
  const MicrocodeSupport s = ReadMicrocodeSupport(identify);
  EXPECT_EQ(s.supported, c.supported);
  EXPECT_EQ(s.offsetsSupported, c.offsetsSupported);
  EXPECT_EQ(s.offsetsEnabled, c.offsetsEnabled);
  EXPECT_EQ(s.minBlocks, c.minBlocks);
  EXPECT_EQ(s.maxBlocks, c.maxBlocks);
}

INSTANTIATE_TEST_SUITE_P(Table, MicrocodeClaims, ::testing::ValuesIn(kClaims),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cobaltix
