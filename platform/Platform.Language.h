#pragma once
#include <cstdint>
#include <functional>

namespace ostrel {

// True when the user's interface language is German (any variety). Asks the
// system on every call; callers that want one answer per process keep it.
// Windows: the primary id of GetUserDefaultUILanguage is LANG_GERMAN.
// Linux: the first of LANGUAGE, LC_ALL, LC_MESSAGES, LANG that is set and
// non-empty begins with "de".
bool UserLanguageIsGerman();

// The two rules behind it, free of the system so that both builds can test
// them.
//
// A Windows language id (LANGID): German when its primary language, the low
// 10 bits, is 7 (LANG_GERMAN), whatever the sub-language (Germany, Austria,
// Switzerland, Liechtenstein, Luxembourg).
bool LanguageIdIsGerman(uint16_t LangId);

// The Linux variables, read through Lookup, which answers a variable's value
// or null when it is not set.
using TEnvLookup = std::function<const char*(const char* Name)>;
bool LocaleEnvIsGerman(const TEnvLookup& Lookup);

}  // namespace ostrel
