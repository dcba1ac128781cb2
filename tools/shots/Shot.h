#pragma once
// One picture of cobaltix-shots: a window rendered in one language. Each area adds its windows
// to the table with a registration function (see main.cpp).
#include <QImage>
#include <QString>
#include <functional>
#include <vector>

#include "ui/skin/CSkinContext.h"

namespace cobaltix::shots {

struct Shot {
  QString name;                                               // file name stem, e.g. "msg-error"
  std::function<QImage(const CSkinContext& context)> render;  // renders in context.Language()
};

// Renders a widget that is already set up, the way the screen would show it.
QImage Grab(QWidget& widget);

void AddDialogShots(std::vector<Shot>& shots);
void AddWizardShots(std::vector<Shot>& shots);

}  // namespace cobaltix::shots
