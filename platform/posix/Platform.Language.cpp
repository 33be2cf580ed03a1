/*
 * Tells whether the user's language is German by giving the shared locale check the process
 * environment to read from.
 */
#include "platform/Platform.Language.h"

#include <cstdlib>

namespace ostrel {

bool UserLanguageIsGerman() {
  return LocaleEnvIsGerman([](const char* Name) { return std::getenv(Name); });
}

}  // namespace ostrel
