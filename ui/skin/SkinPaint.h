#pragma once
// Small painting and pointer helpers shared by the skinned controls.
#include <QPoint>
#include <QRect>

class QPainter;
class QWidget;

namespace cobaltix::skin {

// The classic dotted focus rectangle: every other pixel of the outline inverted, so it shows
// on any background and drawing it twice removes it.
void DrawFocusRect(QPainter& painter, const QRect& rect);

// True when the pointer at `globalPos` would reach `widget` itself, not a window lying over it.
bool PointerReaches(const QWidget* widget, const QPoint& globalPos);

}  // namespace cobaltix::skin
