/*
 * Turns the queue's and the drive's limits into one segment size, or a reason for refusing the
 * image. QueueTransferLimit yields the byte limit PlanSegments takes, 0 meaning unknown in both.
 * PlanSegments first lowers the size, then raises it to the drive's minimum, and tests the image's
 * remainder last because that depends on the final size. A refused plan keeps ok false and blocks
 * 0.
 */
#include "firmware/SegmentPlan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "device/CAtaDevice.h"

namespace cobaltix {

namespace {

constexpr uint32_t kBlockBytes = 512;

// A positive decimal sysfs value; 0 when missing or garbage.
uint64_t QueueNumber(const DiskFacts& facts, const char* key) {
  const auto it = facts.queue.find(key);
  if (it == facts.queue.end() || it->second.empty()) return 0;
  // strtoull reports overflow only through errno and never clears it, so an older error would
  // otherwise reject a good value.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(it->second.c_str(), &end, 10);
  // strtoull accepts a minus sign and wraps the value to a huge positive number, hence the
  // separate test.
  if (errno != 0 || *end != '\0' || it->second[0] == '-') return 0;
  return value;
}

std::string Blocks(uint32_t blocks) { return std::to_string(blocks) + (blocks == 1 ? " block" : " blocks"); }

}  // namespace

uint32_t QueueTransferLimit(const DiskFacts& facts) {
  uint64_t limit = QueueNumber(facts, "max_hw_sectors_kb") * 1024;
  // A buffer that does not start on a page boundary touches one page more than its size.
  const uint64_t segments = QueueNumber(facts, "max_segments");
  if (segments > 1) {
    // With 128 segments this gives 127 * 4096 = 520192 bytes, or 1016 blocks.
    const uint64_t bySegments = (segments - 1) * kPageBytes;
    limit = limit == 0 ? bySegments : std::min(limit, bySegments);
  }
  // Clamped, because a plain cast would wrap a limit of exactly 4 GiB to 0, which means unknown.
  return static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX));
}

SegmentPlan PlanSegments(const MicrocodeSupport& drive, uint32_t queueLimitBytes, uint32_t imageBlocks) {
  SegmentPlan plan;
  uint32_t blocks = kDefaultSegmentBlocks;
  std::string why = "the default of " + Blocks(blocks);
  const uint32_t queueBlocks = queueLimitBytes / kBlockBytes;
  if (queueLimitBytes != 0 && queueBlocks < blocks) {
    blocks = queueBlocks;
    why = "the device queue's limit of " + Blocks(queueBlocks);
  }
  if (drive.maxBlocks && *drive.maxBlocks < blocks) {
    blocks = *drive.maxBlocks;
    why = "the drive's maximum of " + Blocks(blocks) + " (IDENTIFY word 235)";
  }
  if (drive.minBlocks && blocks < *drive.minBlocks) {
    const uint32_t minimum = *drive.minBlocks;
    if (queueLimitBytes != 0 && minimum > queueBlocks) {
      plan.detail = "the drive takes segments of at least " + Blocks(minimum) +
                    " (IDENTIFY word 234), the device queue at most " + Blocks(queueBlocks);
      return plan;
    }
    // A drive stating minimum 64 and maximum 32 gets here with blocks at 32 or less.
    if (drive.maxBlocks && minimum > *drive.maxBlocks) {
      plan.detail = "the drive states a minimum segment of " + Blocks(minimum) + " above its maximum of " +
                    Blocks(*drive.maxBlocks) + " (IDENTIFY words 234/235)";
      return plan;
    }
    blocks = minimum;
    why = "the drive's minimum of " + Blocks(blocks) + " (IDENTIFY word 234)";
  }
  // A known queue limit under 512 bytes rounds down to 0 blocks; returning here also keeps the
  // modulo below from dividing by zero.
  if (blocks == 0) {
    plan.detail = "the device queue cannot move one 512-byte block in a request";
    return plan;
  }
  // An image of 1000 blocks in segments of 128 leaves 104 for the last: accepted with a minimum of
  // 64, refused with 128. No other segment size is tried.
  const uint32_t last = imageBlocks % blocks;
  if (drive.minBlocks && last != 0 && last < *drive.minBlocks) {
    plan.detail = "the image's last segment would carry " + Blocks(last) + ", below the drive's minimum of " +
                  Blocks(*drive.minBlocks) + " (IDENTIFY word 234)";
    return plan;
  }
  plan.ok = true;
  plan.blocks = blocks;
  plan.detail = Blocks(blocks) + " per segment, set by " + why;
  return plan;
}

}  // namespace cobaltix
