#pragma once
// The shape a firmware image must have, checked when the catalogue names it (so that a
// check reports an unusable image and an update refuses it before any volume is touched)
// and again when the transfer reads it.
#include <cstdint>
#include <string>

#include "common/CRegularFile.h"
#include "common/Result.h"

namespace cobaltix {

inline constexpr uint32_t kImageBlockSize = 512;
// Block count and segment offset each travel in 16 bits: 65,536 blocks (32 MiB) at most.
inline constexpr uint32_t kMaxImageBlocks = 65536;
inline constexpr uint32_t kMaxImageBytes = kMaxImageBlocks * kImageBlockSize;

// Opens imagePath, which must not be a symbolic link, as a regular file whose size is a
// non-zero whole number of blocks, at most kMaxImageBlocks. 6000 with file open, or 6005
// with file closed and a detail saying why ("image /x/a.bin: 1000 bytes is not a multiple
// of 512").
RunResult OpenFirmwareImage(CRegularFile& file, const std::string& imagePath);

struct ImageCheck {
  RunResult result = status::kImageBad;  // 6000 usable; 6005 not, with why
  std::string realPath;                  // the image with every link resolved: what an update must read
};

// The image the catalogue named, checked in full: its real path lies inside
// firmwareFolder (no link, and no linked folder, leads out of it), it has the shape above
// and its first block can be read.
ImageCheck CheckFirmwareImage(const std::string& firmwareFolder, const std::string& imagePath);

}  // namespace cobaltix
