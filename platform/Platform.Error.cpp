#include "platform/Platform.Error.h"

#include <cstdio>

namespace ostrel {

ESystemError::ESystemError(const std::string& What, uint32_t Code)
    : std::runtime_error(What + ": " + FormatSystemCode(Code)), FCode(Code) {}

std::string FormatSystemCode(uint32_t Code) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "$%.8X", static_cast<unsigned>(Code));
  return Text;
}

}  // namespace ostrel
