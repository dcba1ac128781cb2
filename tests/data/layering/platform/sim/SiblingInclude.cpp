#include "platform/linux/LinuxDeviceIo.h"  // one implementation reaching into another
