// The drive's Count after each segment, judged by the segment's place in the image.
#include <gtest/gtest.h>

#include "firmware/DownloadCount.h"

namespace cobaltix {
namespace {

// Checks the judging of Count directly, without a simulated drive: a table runs through
// JudgeCount, and two mismatches go through UnexpectedCountDetail, whose whole text is compared.
struct CountCase {
  uint8_t count;
  bool last;
  CountVerdict verdict;
};

// Place decides the verdict: 02h is kUnexpected before the last segment but kApplied after it,
// while 01h turns from kGoOn to kUnexpected.
const CountCase kCounts[] = {
    {0x00, false, CountVerdict::kGoOn},       {0x01, false, CountVerdict::kGoOn},
    {0x02, false, CountVerdict::kUnexpected}, {0x03, false, CountVerdict::kUnexpected},
    {0x04, false, CountVerdict::kUnexpected}, {0x00, true, CountVerdict::kNoIndication},
    {0x01, true, CountVerdict::kUnexpected},  {0x02, true, CountVerdict::kApplied},
    {0x03, true, CountVerdict::kSaved},       {0xFF, true, CountVerdict::kUnexpected},
};

TEST(DownloadCount, JudgedByThePlaceOfTheSegment) {
  for (const CountCase& c : kCounts) {
    EXPECT_EQ(JudgeCount(c.count, c.last), c.verdict) << int(c.count) << (c.last ? " last" : " before the last");
  }
}

TEST(DownloadCount, DetailNamesTheSegmentAndTheCount) {
  EXPECT_EQ(UnexpectedCountDetail(0x02, false, 1, 4, 0, 128),
            "segment 1 of 4 (offset 0, 128 blocks): the drive answered Count 02h (applied) before the last segment, "
            "not 00h or 01h");
  // Segments are numbered from 1 and offsets count blocks, so segment 4 starts at 3 × 128 = 384.
  EXPECT_EQ(UnexpectedCountDetail(0x01, true, 4, 4, 384, 128),
            "segment 4 of 4 (offset 384, 128 blocks): the drive answered Count 01h (more segments expected) after the "
            "last segment, not 00h, 02h or 03h");
}

}  // namespace
}  // namespace cobaltix
