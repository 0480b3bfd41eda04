/*
 * Entry point: calls platform::run_ends_process, then returns driver's result for the command line
 * as the exit status.
 */
#include "analysis/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform::run_ends_process();
    return driver(argc, argv);
}
