// The time of day.
#include "platform/clock.h"

#include "platform/system.h"

namespace platform {

float clock_seconds() { return static_cast<float>(sys::seconds_since_midnight()); }

}  // namespace platform
