#include <windows.h>

#include "platform/Platform.Error.h"

namespace ostrel {

uint32_t LastSystemError() { return GetLastError(); }

}  // namespace ostrel
