// The one place that chooses between the implementations may name them all.
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/record/ReplayPlatform.h"
#include "platform/sim/SimPlatformFactory.h"
