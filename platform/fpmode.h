// The processor's floating-point mode.
#pragma once

namespace platform {

// Switches the processor to flush-to-zero and denormals-are-zero; rounding and
// exception masks stay as they are (nearest, all masked).
void set_fp_mode();

}  // namespace platform
