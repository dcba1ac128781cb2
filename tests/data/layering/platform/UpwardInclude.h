#pragma once
#include "device/AtaTypes.h"  // a platform header reaching up into the device layer
