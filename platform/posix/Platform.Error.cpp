#include <cerrno>
#include <cstring>

#include "platform/Platform.Error.h"

namespace ostrel {

uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }

std::string SystemErrorText(uint32_t Code) {
  char Buffer[256] = {};
  // The GNU strerror_r: it answers a text, in Buffer or a static one.
  const char* Text = strerror_r(static_cast<int>(Code), Buffer, sizeof Buffer);
  return Text ? Text : "";
}

}  // namespace ostrel
