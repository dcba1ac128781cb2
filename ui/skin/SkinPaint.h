#pragma once
// Small painting and pointer helpers shared by the skinned controls.
#include <QPoint>
#include <QRect>
#include <Qt>

class QPainter;
class QWidget;

namespace cobaltix::skin {

// The classic dotted focus rectangle: every other pixel of the outline inverted, so it shows
// on any background and drawing it twice removes it.
void DrawFocusRect(QPainter& painter, const QRect& rect);

// Focus that arrives with the pointer or the window rather than from a key: a click, the
// window's activation, the return from a popup menu.
bool IsPointerFocusReason(Qt::FocusReason reason);

// True when the pointer at `globalPos` would reach `widget` itself, not a window lying over it.
bool PointerReaches(const QWidget* widget, const QPoint& globalPos);

}  // namespace cobaltix::skin
