#pragma once
// How many blocks each DOWNLOAD MICROCODE segment carries: the design's 128, lowered to what
// the device queue can move in one request and to the drive's stated maximum (IDENTIFY word
// 235), raised to the drive's stated minimum (word 234) only where the queue allows. An
// image that cannot be sent within those limits is refused before anything is written.
#include <cstdint>
#include <string>

#include "device/MicrocodeSupport.h"
#include "platform/IDeviceDatabase.h"

namespace cobaltix {

struct SegmentPlan {
  bool ok = false;
  uint32_t blocks = 0;  // per segment; the last one may be shorter
  std::string detail;   // what decided the size, or why the image cannot be sent
};

inline constexpr uint32_t kPageBytes = 4096;

// The largest transfer the device queue takes in one request, from its sysfs limits
// (max_hw_sectors_kb, and max_segments pages for a buffer that need not start on a page);
// 0 when unknown.
uint32_t QueueTransferLimit(const DiskFacts& facts);

// queueLimitBytes: 0 when unknown. imageBlocks: the image's size in 512-byte blocks.
SegmentPlan PlanSegments(const MicrocodeSupport& drive, uint32_t queueLimitBytes, uint32_t imageBlocks);

}  // namespace cobaltix
