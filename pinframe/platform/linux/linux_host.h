#ifndef PINFRAME_PLATFORM_LINUX_LINUX_HOST_H_
#define PINFRAME_PLATFORM_LINUX_LINUX_HOST_H_

#include "pinframe/platform/window_list.h"

namespace pinframe {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, so that no later descriptor
// (the X connection above all) can take a standard number and receive what is meant for stdout or
// stderr. Call first in main, before anything opens a descriptor. False when a closed one could not
// be opened.
bool openStandardDescriptors();

// getppid, poll and write on descriptor 1, and usleep. Writes bypass stdio, so a short or refused
// write is seen and no stdio buffer holds part of a line.
class LinuxHost : public Host {
 public:
  std::int32_t parentPid() override;
  bool waitWritable(std::uint32_t micros) override;
  Written writeSome(std::string_view bytes) override;
  void sleepMicros(std::uint32_t micros) override;
};

}  // namespace pinframe

#endif  // PINFRAME_PLATFORM_LINUX_LINUX_HOST_H_
