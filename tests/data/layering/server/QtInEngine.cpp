#include <QString>  // Qt inside the engine
