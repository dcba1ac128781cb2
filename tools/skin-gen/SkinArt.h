#pragma once
// The skin's artwork, drawn with QPainter at the designed sizes, for screens of one device
// pixel to the skin's pixel and for high-density screens of two.
#include <QImage>

namespace cobaltix::skingen {

inline constexpr int kAppIconPixels = 256;
// The device pixel ratios the skin is drawn for: 1, and 2 for high-density screens.
inline constexpr int kSkinRatios[] = {1, 2};

// The image of resource `id` (one of the skin's table) drawn at `ratio` device pixels to the
// skin's pixel: its size is the designed size times the ratio. A null image for an unknown id.
QImage DrawImage(int id, int ratio);
// The application icon.
QImage DrawAppIcon();
// Every image over the band it is drawn on, small ones enlarged, for looking at the art.
QImage ContactSheet();

}  // namespace cobaltix::skingen
