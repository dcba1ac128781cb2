#include <gtest/gtest.h>

#include "app/CPollingPause.h"

namespace cobaltix {
namespace {

TEST(PollingPause, OffWhileItLivesThenAsFoundOrAsHandedOver) {
  const struct Case {
    bool before;
    bool handOver;
    bool setMeanwhile;  // what a page change inside the pause sets
    bool after;
  } cases[] = {
      {true, false, true, true},    // a dialog closed: scans resume
      {false, false, true, false},  // paused inside a pause (a scan's message): stays off
      {true, true, true, true},     // handed to a page that scans
      {true, true, false, false},   // handed to the progress page, or to the end of the wizard
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << c.handOver << c.setMeanwhile);
    bool polling = c.before;
    {
      CPollingPause pause(polling);
      EXPECT_FALSE(polling);
      polling = c.setMeanwhile;
      if (c.handOver) pause.HandOver();
    }
    EXPECT_EQ(polling, c.after);
  }
}

}  // namespace
}  // namespace cobaltix
