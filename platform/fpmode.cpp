// The processor's floating-point mode.
#include "platform/fpmode.h"

#include <xmmintrin.h>

namespace platform {

void set_fp_mode() {
    // Bit 15: flush-to-zero; bit 6: denormals-are-zero. The rounding field and
    // the exception masks are left alone.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
}

}  // namespace platform
