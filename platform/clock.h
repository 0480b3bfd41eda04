// The time of day.
#pragma once

namespace platform {

// Seconds since local midnight, as a single-precision number.
float clock_seconds();

}  // namespace platform
