#ifndef HARKLINE_PLATFORM_LINUX_LINUX_MAIN_H_
#define HARKLINE_PLATFORM_LINUX_LINUX_MAIN_H_

#include "harkline/platform/linux/recognizer/recognizer.h"

namespace harkline {

// Main thread, once per process. Wires the real backends to the program and runs it with its
// arguments; `speechOptions` lets a benchmark try other decoder settings. Never returns: the
// process ends with the program's exit status.
[[noreturn]] void runOnLinux(int argc, const char* const* argv,
                             RecognizerOptions speechOptions = {});

}  // namespace harkline

#endif  // HARKLINE_PLATFORM_LINUX_LINUX_MAIN_H_
