// The outcomes travel as words on the bus and in the command line's reports; the C++ side
// holds enums. Each enumerator keeps its word both ways, and a word this program does not
// know never reads as a success.
#include "service/DriveStepsJson.h"

#include <gtest/gtest.h>

#include "common/JsonText.h"

namespace cobaltix {
namespace {

// The JSON member is also read on its own between writing and reading back: a misspelt word shared
// by both directions would survive the round trip, but not the comparison with the table.
TEST(DriveStepsJson, UpdateOutcomesKeepTheirWordsBothWays) {
  const struct {
    UpdateOutcome outcome;
    const char* word;
  } cases[] = {
      {UpdateOutcome::kUpdated, "updated"},
      {UpdateOutcome::kOnBattery, "onBattery"},
      {UpdateOutcome::kLockFailed, "lockFailed"},
      {UpdateOutcome::kFailed, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    UpdateEnd end;
    end.outcome = c.outcome;
    // The status travels beside the word and has to come back as 7 whatever the outcome is.
    end.status = 7;
    const std::string text = UpdateEndToJson(end);
    EXPECT_EQ(json::String(*json::Parse(text), "outcome"), c.word);
    UpdateEnd back;
    ASSERT_TRUE(UpdateEndFromJson(text, back));
    EXPECT_EQ(back.outcome, c.outcome);
    EXPECT_EQ(back.status, 7);
  }
  UpdateEnd unknown;
  // Starting from kUpdated shows that an unknown word overwrites the outcome; a reader that left
  // the field alone would keep a success here.
  unknown.outcome = UpdateOutcome::kUpdated;
  ASSERT_TRUE(UpdateEndFromJson(R"({"outcome":"rebooted","status":0})", unknown));
  EXPECT_EQ(unknown.outcome, UpdateOutcome::kFailed);
  // A missing outcome, unlike an unknown one, makes the reader refuse the whole text.
  EXPECT_FALSE(UpdateEndFromJson(R"({"status":0})", unknown));
}

TEST(DriveStepsJson, CheckOutcomesKeepTheirWordsBothWays) {
  const struct {
    CheckOutcome outcome;
    const char* word;
  } cases[] = {
      {CheckOutcome::kAvailable, "available"},         {CheckOutcome::kLatest, "latest"},
      {CheckOutcome::kNoUpdate, "noUpdate"},           {CheckOutcome::kUnsupported, "unsupported"},
      {CheckOutcome::kImageUnusable, "imageUnusable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    DriveCheck check;
    check.outcome = c.outcome;
    const std::string text = DriveCheckToJson(check);
    EXPECT_EQ(json::String(*json::Parse(text), "outcome"), c.word);
    DriveCheck back;
    ASSERT_TRUE(DriveCheckFromJson(text, back));
    EXPECT_EQ(back.outcome, c.outcome);
  }
  // For a check, an unknown word is refused outright instead of being mapped to an enumerator as
  // it is for an update.
  DriveCheck unknown;
  EXPECT_FALSE(DriveCheckFromJson(R"({"outcome":"maybe"})", unknown));
}

TEST(DriveStepsJson, MicrocodeLimitsAreNullWhenTheDriveStatesNone) {
  MicrocodeSupport stated;
  stated.supported = true;
  stated.minBlocks = 1;
  stated.maxBlocks = 128;
  // One case without limits and one with 1 to 128 blocks, so both the null and the number make the
  // round trip.
  const MicrocodeSupport cases[] = {MicrocodeSupport{}, stated};
  for (const MicrocodeSupport& support : cases) {
    const json::Value value = MicrocodeSupportToJson(support);
    // Null has to appear exactly when the limit is absent: a stated 1 must not be null, and a
    // missing limit must not turn into a number.
    EXPECT_EQ(json::Member(value, "minBlocks").is_null(), !support.minBlocks);
    const MicrocodeSupport back = MicrocodeSupportFromJson(value);
    EXPECT_EQ(back.supported, support.supported);
    EXPECT_EQ(back.minBlocks, support.minBlocks);
    EXPECT_EQ(back.maxBlocks, support.maxBlocks);
  }
}

}  // namespace
}  // namespace cobaltix
