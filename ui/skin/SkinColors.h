#pragma once
// The skin's colours as 0xRRGGBB values (QColor(QRgb) takes them as they stand). The design
// names some as Windows COLORREFs (0x00BBGGRR); those are converted here, once.
#include <cstdint>

namespace cobaltix::skin {

inline constexpr std::uint32_t kClrHeader = 0x000000;        // black header and footer bands; fill of header buttons
inline constexpr std::uint32_t kClrBody = 0x191919;          // RGB(25, 25, 25): page and dialog body, body buttons
inline constexpr std::uint32_t kClrText = 0xFFFFFF;          // captions and texts
inline constexpr std::uint32_t kClrTextDisabled = 0x808080;  // captions of disabled controls
inline constexpr std::uint32_t kClrFrame = 0xFFFFFF;         // progress bar frame
inline constexpr std::uint32_t kClrCyan = 0x07CACD;          // RGB(7, 202, 205) (COLORREF 0xCDCA07): bar and glow
inline constexpr std::uint32_t kClrRule = 0x4A4A4A;          // grey rules of the backgrounds and separator

}  // namespace cobaltix::skin
