#include "platform/DeviceTypes.h"
#include "common/StatusCodes.h"
#include <vector>
