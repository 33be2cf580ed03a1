/*
 * Tells whether the user's interface language is German, per LanguageIdIsGerman.
 */
#include "platform/Platform.Language.h"

#include <windows.h>

namespace ostrel {

bool UserLanguageIsGerman() { return LanguageIdIsGerman(GetUserDefaultUILanguage()); }

}  // namespace ostrel
