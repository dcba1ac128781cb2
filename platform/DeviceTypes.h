#pragma once
// Handles, device numbers and media types: what the platform layers hand to the engine.
#include <cstdint>

namespace cobaltix {

// Device handle: a file descriptor on Linux, an id in the simulated layer.
using Handle = int;
inline constexpr Handle kInvalidHandle = -1;

// Media types reported by the geometry query.
inline constexpr uint32_t kMediaRemovable = 11;
inline constexpr uint32_t kMediaFixed = 12;

// A disk's or volume's device number: on Linux DeviceType = major and
// DeviceNumber = minor of the whole disk, PartitionNumber 0 for the disk itself.
struct STORAGE_DEVICE_NUMBER {
  uint32_t DeviceType = 0;
  uint32_t DeviceNumber = 0;
  uint32_t PartitionNumber = 0;
};

}  // namespace cobaltix
