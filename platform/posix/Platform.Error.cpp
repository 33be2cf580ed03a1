#include <cerrno>

#include "platform/Platform.Error.h"

namespace ostrel {

uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }

}  // namespace ostrel
