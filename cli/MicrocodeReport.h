#pragma once
// How the command line tells what a drive's IDENTIFY data claim about DOWNLOAD MICROCODE
// (its JSON form is the drive steps' own, MicrocodeSupportToJson).
#include <string>

#include "device/MicrocodeSupport.h"

namespace cobaltix::cli {

inline constexpr char kTextMicrocodeNotAdvertised[] =
    "The drive does not advertise DOWNLOAD MICROCODE in its IDENTIFY data; the catalogue lists it, so the update is "
    "still offered.";
inline constexpr char kTextOffsetsNotAdvertised[] =
    "The drive does not advertise DOWNLOAD MICROCODE with offsets (mode 03h) in its IDENTIFY data; the catalogue "
    "lists it, so the update is still offered.";

// One line: "supported, mode 03h supported, segments of 1 to 128 blocks".
std::string MicrocodeSummary(const MicrocodeSupport& support);
// What `check` says about a drive that does not claim what the update uses; empty when it does.
std::string MicrocodeNotice(const MicrocodeSupport& support);

}  // namespace cobaltix::cli
