#pragma once

namespace cobaltix {

inline constexpr int kAcOffline = 0;
inline constexpr int kAcOnline = 1;
inline constexpr int kAcUnknown = 255;

class IPower {
 public:
  virtual ~IPower() = default;
  // 0 on battery, 1 on mains, 255 unknown (a desktop reports no supply at all).
  virtual int AcLineStatus() = 0;
};

}  // namespace cobaltix
