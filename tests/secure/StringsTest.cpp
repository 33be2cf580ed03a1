#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/Platform.Language.h"
#include "secure/Agent.Strings.h"

namespace ostrel {
namespace {

// The characters that are easy to get wrong: en dashes, arrows, German
// quotation marks, umlauts, the straight quotes of the English text.
TEST(Strings, ExactCharactersInBothLanguages) {
  struct TCase {
    TTextKey Key;
    bool German;
    const char* Text;
  };
  const TCase Cases[] = {
      {TextStatusReady, true, "bereit \xE2\x80\x93 wartet auf Ostrel"},
      {TextStatusReady, false, "ready \xE2\x80\x93 waiting for Ostrel"},
      {TextPortInUse, true, "Port 5033 ist belegt \xE2\x80\x93 der Agent nutzt Port %d."},
      {TextPairingHint, true,
       "In Ostrel: Pr\xC3\xBC" "fen \xE2\x86\x92 Trace \xE2\x86\x92 diesen PC w\xC3\xA4hlen und den "
       "Code eingeben. Ein neuer Code trennt alle gekoppelten Ger\xC3\xA4te."},
      {TextPairingHint, false,
       "In Ostrel: Check \xE2\x86\x92 Trace \xE2\x86\x92 choose this PC and enter the code. A new "
       "code disconnects all paired devices."},
      {TextTargetUnresolved, true,
       "Das Ziel \xE2\x80\x9E%s\xE2\x80\x9C konnte nicht aufgel\xC3\xB6st werden."},
      {TextTargetUnresolved, false, "The target \"%s\" could not be resolved."},
      {TextStatusConnected, true, "%d Ger\xC3\xA4t(e) verbunden"},
      {TextNetworkTooLarge, true, "Das Netz ist zu gro\xC3\x9F (h\xC3\xB6" "chstens /20)."},
      {TextInternalError, true, "Interner Fehler im Agent."},
      {TextInternalError, false, "Internal error in the agent."},
      {TextLaunchAtLogin, false, "Launch at login"},
      {TextProductName, true, "Ostrel Agent"},
      {TextProductName, false, "Ostrel Agent"},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(UiText(C.Key, C.German), C.Text) << "key " << C.Key << " german " << C.German;
}

TEST(Strings, EveryKeyHasTwoTextsWithAtMostOnePlaceholder) {
  for (int K = 0; K < TextKeyCount; ++K) {
    for (bool German : {true, false}) {
      const std::string& Text = UiText(static_cast<TTextKey>(K), German);
      EXPECT_FALSE(Text.empty()) << K;
      std::size_t Holders = 0;
      for (std::size_t I = 0; I + 1 < Text.size(); ++I)
        if (Text[I] == '%' && (Text[I + 1] == 's' || Text[I + 1] == 'd')) ++Holders;
      EXPECT_LE(Holders, 1u) << K;
    }
  }
}

TEST(Strings, PlaceholderFilledAfterTheLanguageIsChosen) {
  EXPECT_EQ(FillPlaceholder(UiText(TextPortInUse, true), "5034"),
            "Port 5033 ist belegt \xE2\x80\x93 der Agent nutzt Port 5034.");
  EXPECT_EQ(FillPlaceholder(UiText(TextPortInUse, false), "5034"),
            "Port 5033 is in use \xE2\x80\x93 the agent uses port 5034.");
  EXPECT_EQ(FillPlaceholder(UiText(TextStatusError, false), "50% done %d"), "Error: 50% done %d");
  EXPECT_EQ(FillPlaceholder("no placeholder", "x"), "no placeholder");
  // A C string argument fills the placeholder; it does not pick a language.
  EXPECT_EQ(UiText(TextOpenSslMissing, "libssl.so.3"),
            FillPlaceholder(UiText(TextOpenSslMissing, IsGermanUi()), "libssl.so.3"));
  // The formatting overloads use the user's language.
  EXPECT_EQ(UiText(TextIcmpUnavailable, 120LL),
            FillPlaceholder(UiText(TextIcmpUnavailable, IsGermanUi()), "120"));
}

// The language is the platform's rule (tests/platform), asked once: a change
// of the user's language afterwards takes effect at the next start. (Linux:
// the environment changes here; a Windows process cannot change its user's
// interface language.)
TEST(Strings, LanguageIsDecidedOnceAndFollowsThePlatformRule) {
  const bool First = IsGermanUi();
  EXPECT_EQ(First, UserLanguageIsGerman());
  EXPECT_EQ(UiText(TextQuit), UiText(TextQuit, First));
#ifndef _WIN32
  const char* Saved = std::getenv("LANGUAGE");
  const std::string Old = Saved ? Saved : "";
  setenv("LANGUAGE", First ? "en" : "de", 1);
  const bool Now = UserLanguageIsGerman();
  const bool Kept = IsGermanUi();
  const std::string Quit = UiText(TextQuit);
  if (Saved)
    setenv("LANGUAGE", Old.c_str(), 1);
  else
    unsetenv("LANGUAGE");
  ASSERT_NE(Now, First) << "the platform's rule did not follow LANGUAGE";
  EXPECT_EQ(Kept, First);
  EXPECT_EQ(Quit, UiText(TextQuit, First));
#endif
}

}  // namespace
}  // namespace ostrel
