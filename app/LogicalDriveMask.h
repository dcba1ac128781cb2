#pragma once
// The system-wide "logical drive mask": a 32-bit fingerprint of the sorted names of every
// volume present, so the poll tick notices a volume arriving or leaving cheaply.
#include <cstdint>

#include "platform/IVolumes.h"

namespace cobaltix {

uint32_t LogicalDriveMask(IVolumes& volumes);

}  // namespace cobaltix
