// Everything Tuvamo needs from the operating system, by concern: standard
// output and the end of a run (console.h), memory limits (memory.h), the input
// file (inputfile.h), the command line and file names (names.h), the
// floating-point mode (fpmode.h), the time of day (clock.h) and the result
// files (resultfiles.h). What differs between systems lies behind system.h and
// results_sys.h, one file per system.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fpmode.h"
#include "platform/inputfile.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/resultfiles.h"
