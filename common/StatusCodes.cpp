/*
 * Writes a status code to a stream as its bare number, so kImageRead prints as 6000; Result's own
 * operator<< uses these and adds the detail in brackets.
 */
#include "common/StatusCodes.h"

#include <ostream>

namespace cobaltix {

std::ostream& operator<<(std::ostream& out, DeviceStatus code) { return out << ToInt(code); }
std::ostream& operator<<(std::ostream& out, UpdateStatus code) { return out << ToInt(code); }
std::ostream& operator<<(std::ostream& out, HttpStatus code) { return out << ToInt(code); }
std::ostream& operator<<(std::ostream& out, LibraryStatus code) { return out << ToInt(code); }
std::ostream& operator<<(std::ostream& out, RecordStatus code) { return out << ToInt(code); }
std::ostream& operator<<(std::ostream& out, StepStatus code) { return out << ToInt(code); }

}  // namespace cobaltix
