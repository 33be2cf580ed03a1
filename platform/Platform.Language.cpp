#include "platform/Platform.Language.h"

#include <cstring>

namespace ostrel {

bool LanguageIdIsGerman(uint16_t LangId) {
  constexpr uint16_t kPrimaryMask = 0x3FF;
  constexpr uint16_t kLangGerman = 7;
  return (LangId & kPrimaryMask) == kLangGerman;
}

bool LocaleEnvIsGerman(const TEnvLookup& Lookup) {
  // The order in which gettext looks for the message language.
  for (const char* Name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* Value = Lookup(Name);
    if (Value && *Value) return std::strncmp(Value, "de", 2) == 0;
  }
  return false;
}

}  // namespace ostrel
