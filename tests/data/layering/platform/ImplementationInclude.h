#include "platform/sim/SimPlatformFactory.h"  // the interfaces naming an implementation
