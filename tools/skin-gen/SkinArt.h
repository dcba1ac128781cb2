#pragma once
// The skin's artwork, drawn with QPainter at the designed sizes.
#include <QImage>

namespace cobaltix::skingen {

inline constexpr int kAppIconPixels = 256;

// The image of resource `id` (one of the skin's table); a null image for an unknown id.
QImage DrawImage(int id);
// The application icon.
QImage DrawAppIcon();
// Every image over the band it is drawn on, small ones enlarged, for looking at the art.
QImage ContactSheet();

}  // namespace cobaltix::skingen
