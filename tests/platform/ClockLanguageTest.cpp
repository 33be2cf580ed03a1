#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "platform/Platform.Clock.h"
#include "platform/Platform.Error.h"
#include "platform/Platform.Language.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(Clock, BothClocksAdvanceTogether) {
  ASSERT_GT(HighResFrequency(), 0);
  const uint64_t StartMs = MonotonicMs();
  const int64_t StartCount = HighResCounter();
  std::this_thread::sleep_for(100ms);
  const int64_t CounterMs = (HighResCounter() - StartCount) * 1000 / HighResFrequency();
  const int64_t TickMs = static_cast<int64_t>(MonotonicMs() - StartMs);
  // Slack for a millisecond clock that ticks in steps of about 16 ms.
  EXPECT_GE(CounterMs, 100);
  EXPECT_GE(TickMs, 84);
  // The same interval in both: a wrong frequency or unit would show here.
  EXPECT_NEAR(static_cast<double>(CounterMs), static_cast<double>(TickMs), 34.0);
}

TEST(Error, SystemCodesAsTheAgentWritesThem) {
  EXPECT_EQ(FormatSystemCode(0xD), "$0000000D");
  EXPECT_EQ(FormatSystemCode(0x80070005u), "$80070005");
  EXPECT_EQ(FormatSystemCode(0), "$00000000");
}

// The message says what failed, why in the system's words, and the code.
// 5 has a text on both systems (EIO, ERROR_ACCESS_DENIED).
TEST(Error, SystemErrorCarriesTheSystemsText) {
  const std::string Text = SystemErrorText(5);
  ASSERT_FALSE(Text.empty());
  EXPECT_EQ(Text.find_first_of("\r\n"), std::string::npos) << Text;
  const ESystemError Error("CreateEventW", 5);
  EXPECT_EQ(std::string(Error.what()), "CreateEventW: " + Text + " ($00000005)");
  EXPECT_EQ(Error.Code(), 5u);
}

TEST(Language, WindowsLanguageIds) {
  struct TCase {
    uint16_t LangId;
    bool German;
  } const Cases[] = {
      {0x0407, true},   // Germany
      {0x0C07, true},   // Austria
      {0x0807, true},   // Switzerland
      {0x1407, true},   // Liechtenstein
      {0x1007, true},   // Luxembourg
      {0x0007, true},   // German without a region
      {0x0409, false},  // English (United States)
      {0x040C, false},  // French
      {0x0413, false},  // Dutch
      {0x0000, false},
      {0x0107, false},  // primary ids use 10 bits, not 8
      {0x0207, false},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(LanguageIdIsGerman(Case.LangId), Case.German) << std::hex << Case.LangId;
}

TEST(Language, LinuxEnvironment) {
  using TEnv = std::map<std::string, std::string>;
  struct TCase {
    TEnv Env;
    bool German;
  } const Cases[] = {
      {{}, false},
      {{{"LANG", "de_DE.UTF-8"}}, true},
      {{{"LANG", "de"}}, true},
      {{{"LANG", "en_US.UTF-8"}}, false},
      {{{"LANG", "en_DE.UTF-8"}}, false},  // English as spoken in Germany
      {{{"LANG", "C.UTF-8"}}, false},
      {{{"LANGUAGE", "de:en"}, {"LANG", "en_US.UTF-8"}}, true},
      {{{"LANGUAGE", "en:de"}, {"LANG", "de_DE.UTF-8"}}, false},
      {{{"LANGUAGE", ""}, {"LC_ALL", "de_AT.UTF-8"}, {"LANG", "en_GB.UTF-8"}}, true},
      {{{"LC_ALL", "C"}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, false},
      {{{"LC_MESSAGES", "de_CH.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, true},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "de_LU.UTF-8"}}, true},
  };
  for (const TCase& Case : Cases) {
    const bool German = LocaleEnvIsGerman([&](const char* Name) -> const char* {
      const auto Found = Case.Env.find(Name);
      return Found == Case.Env.end() ? nullptr : Found->second.c_str();
    });
    std::string Shown;
    for (const auto& [Name, Value] : Case.Env) Shown += Name + "=" + Value + " ";
    EXPECT_EQ(German, Case.German) << Shown;
  }
}

}  // namespace
}  // namespace ostrel
