/*
 * Builds the text of ESystemError: what failed, the system's words for the code when it has some,
 * and the code written as "$" and eight hex digits.
 */
#include "platform/Platform.Error.h"

#include <cstdio>

namespace ostrel {

namespace {

std::string Describe(const std::string& What, uint32_t Code) {
  const std::string Text = SystemErrorText(Code);
  // Without system text the code stands alone, as in "eventfd: $00000018".
  if (Text.empty()) return What + ": " + FormatSystemCode(Code);
  return What + ": " + Text + " (" + FormatSystemCode(Code) + ")";
}

}  // namespace

ESystemError::ESystemError(const std::string& What, uint32_t Code)
    : std::runtime_error(Describe(What, Code)), FCode(Code) {}

std::string FormatSystemCode(uint32_t Code) {
  char Text[16];
  // "$" plus eight digits plus the terminator take 10 bytes, well within the buffer.
  std::snprintf(Text, sizeof Text, "$%.8X", static_cast<unsigned>(Code));
  return Text;
}

}  // namespace ostrel
