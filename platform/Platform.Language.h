#pragma once
namespace ostrel {

// True when the user's interface language is German (any variety).
// Windows: the primary id of GetUserDefaultUILanguage is LANG_GERMAN.
// Linux: the first of LANGUAGE, LC_ALL, LC_MESSAGES, LANG that is set and
// non-empty begins with "de".
bool UserLanguageIsGerman();

}  // namespace ostrel
