// Segment sizes from the drive's and the queue's limits, and images that cannot be sent.
#include <gtest/gtest.h>

#include <ostream>

#include <optional>

#include "firmware/SegmentPlan.h"

namespace cobaltix {
namespace {

// Feeds PlanSegments the drive's block limits, the queue's byte limit and the image size, and
// checks the chosen segment size or the refusal with its reason. A separate test covers
// QueueTransferLimit, which derives such a byte limit from the queue's attributes.
struct PlanCase {
  const char* name;
  std::optional<uint16_t> minBlocks, maxBlocks;  // words 234/235 as read (empty: not stated)
  uint32_t queueBytes;                           // 0: unknown
  uint32_t imageBlocks;
  bool ok;
  // Compared only when ok is true; refused rows hold 0.
  uint32_t blocks;
  const char* detailPart;
};
// Failure messages and test lists name the case, not its bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// Queue bytes become blocks of 512: 32768 / 512 = 64, below the default of 128. An image of 130
// blocks leaves 130 - 128 = 2 for the last segment, refused under a minimum of 8 but accepted
// under a minimum of 2.
const PlanCase kPlans[] = {
    {"Default", 1, 128, 0, 512, true, 128, "default of 128 blocks"},
    {"NothingStated", std::nullopt, std::nullopt, 0, 300, true, 128, "default"},
    {"QueueOf32KiB", 1, 128, 32768, 512, true, 64, "device queue's limit of 64 blocks"},
    {"QueueAbove64KiB", 1, 128, 1 << 20, 512, true, 128, "default"},
    {"DriveMaximum", 1, 16, 0, 512, true, 16, "maximum of 16 blocks (IDENTIFY word 235)"},
    {"DriveMaximumBelowQueue", 1, 32, 32768, 512, true, 32, "maximum of 32 blocks"},
    {"MinimumRaisesWhereQueueAllows", 256, 512, 1 << 20, 1024, true, 256, "minimum of 256 blocks"},
    {"MinimumAboveQueue", 256, 512, 65536, 1024, false, 0,
     "at least 256 blocks (IDENTIFY word 234), the device queue "
     "at most 128 blocks"},
    {"MinimumAboveMaximum", 64, 32, 0, 512, false, 0, "minimum segment of 64 blocks above its maximum of 32"},
    {"LastSegmentBelowMinimum", 8, 128, 0, 130, false, 0, "last segment would carry 2 blocks, below"},
    {"LastSegmentExactlyMinimum", 2, 128, 0, 130, true, 128, "default"},
    {"QueueBelowOneBlock", std::nullopt, std::nullopt, 256, 4, false, 0, "cannot move one 512-byte block"},
};

class SegmentPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SegmentPlanTable, ChoosesOrRefuses) {
  const PlanCase& c = GetParam();
  MicrocodeSupport drive;
  // Both flags are set for every row, so rows differ only in their limits and image size.
  drive.supported = drive.offsetsSupported = true;
  drive.minBlocks = c.minBlocks;
  drive.maxBlocks = c.maxBlocks;
  const SegmentPlan plan = PlanSegments(drive, c.queueBytes, c.imageBlocks);
  EXPECT_EQ(plan.ok, c.ok) << plan.detail;
  if (c.ok) {
    EXPECT_EQ(plan.blocks, c.blocks);
  }
  // Checked for accepted plans too, since their detail names the limit that decided the size.
  EXPECT_NE(plan.detail.find(c.detailPart), std::string::npos) << plan.detail;
}

INSTANTIATE_TEST_SUITE_P(Table, SegmentPlanTable, ::testing::ValuesIn(kPlans),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QueueTransferLimit, SmallerOfSectorsAndSegments) {
  DiskFacts facts;
  // With no queue attributes the limit is 0, which the plan table uses for unknown.
  EXPECT_EQ(QueueTransferLimit(facts), 0u);
  facts.queue["max_hw_sectors_kb"] = "32";
  EXPECT_EQ(QueueTransferLimit(facts), 32768u);
  facts.queue["max_segments"] = "5";  // four whole pages for a buffer not starting on a page
  // (5 - 1) × 4096 = 16384, which is below the 32768 from max_hw_sectors_kb and so wins.
  EXPECT_EQ(QueueTransferLimit(facts), 16384u);
  facts.queue["max_segments"] = "2048";
  facts.queue["max_hw_sectors_kb"] = "garbage";
  // The unreadable sector limit is ignored rather than taken as 0, leaving max_segments alone to
  // decide.
  EXPECT_EQ(QueueTransferLimit(facts), 2047u * 4096u);
}

}  // namespace
}  // namespace cobaltix
