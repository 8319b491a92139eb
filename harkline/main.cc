/*
 * Passes the command line to runOnLinux and does nothing else.
 */
#include "harkline/platform/linux/linux_main.h"

int main(int argc, char** argv) { harkline::runOnLinux(argc, argv); }
