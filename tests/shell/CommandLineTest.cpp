// The program's switches: every spelling in any letter case and only whole;
// the first argument that is none kept as unknown; the help made of the
// table.
#include <gtest/gtest.h>

#include "secure/Agent.Strings.h"
#include "shell/Agent.CommandLine.h"

namespace ostrel {
namespace {

TEST(CommandLine, Switches) {
  struct TCase {
    std::vector<std::string> Args;
    const char* Set;  // H hidden, T terminal, Q quit, ? help, V version, D diagnose, J json
    std::optional<std::string> Unknown = std::nullopt;
  } const Cases[] = {
      {{}, ""},
      {{"/minimized"}, "H"},
      {{"-minimized"}, "H"},
      {{"--minimized"}, "H"},
      {{"/MINIMIZED"}, "H"},
      {{"-Minimized"}, "H"},
      {{"/min"}, "", "/min"},
      {{"minimized"}, "", "minimized"},
      {{"/minimizedx"}, "", "/minimizedx"},
      {{"/minimize"}, "", "/minimize"},
      {{"--terminal"}, "T"},
      {{"--Terminal", "x", "/minimized"}, "HT", "x"},
      {{"-terminal"}, "", "-terminal"},
      {{"--terminal=1"}, "", "--terminal=1"},
      {{"", "other", "/minimized\xc3\xa4"}, "", ""},
      {{"/quit"}, "Q"},
      {{"-QUIT"}, "Q"},
      {{"--Quit", "--terminal"}, "TQ"},
      {{"quit"}, "", "quit"},
      {{"--help"}, "?"},
      {{"-h"}, "?"},
      {{"-H", "--version"}, "?V"},
      {{"--version"}, "V"},
      {{"-v"}, "", "-v"},
      {{"--bogus", "--help"}, "?", "--bogus"},
      {{"--diagnose"}, "D"},
      {{"/Diagnose", "--JSON"}, "DJ"},
      {{"-diagnose"}, "", "-diagnose"},
      {{"--json"}, "J"},
      {{"/json"}, "", "/json"},
  };
  for (const TCase& Case : Cases) {
    const TCommandLine Line = ParseCommandLine(Case.Args);
    std::string Joined;
    for (const std::string& Arg : Case.Args) Joined += "'" + Arg + "' ";
    const std::string Set = Case.Set;
    EXPECT_EQ(Line.StartHidden, Set.find('H') != std::string::npos) << Joined;
    EXPECT_EQ(Line.Terminal, Set.find('T') != std::string::npos) << Joined;
    EXPECT_EQ(Line.Quit, Set.find('Q') != std::string::npos) << Joined;
    EXPECT_EQ(Line.Help, Set.find('?') != std::string::npos) << Joined;
    EXPECT_EQ(Line.Version, Set.find('V') != std::string::npos) << Joined;
    EXPECT_EQ(Line.Diagnose, Set.find('D') != std::string::npos) << Joined;
    EXPECT_EQ(Line.Json, Set.find('J') != std::string::npos) << Joined;
    EXPECT_EQ(Line.Unknown, Case.Unknown) << Joined;
  }
}

// Every switch with all its spellings, the texts in one aligned column (or
// under their switches); the error names the argument before the usage.
TEST(CommandLine, HelpText) {
  const std::string Help = UsageText("ostrel-agent");
  EXPECT_EQ(Help.rfind(UiText(TextHelpUsage, "ostrel-agent") + "\n", 0), 0u) << Help;
  for (const TTextKey Key : {TextHelpMinimized, TextHelpTerminal, TextHelpQuit, TextHelpHelp, TextHelpVersion,
                             TextHelpDiagnose, TextHelpJson})
    EXPECT_NE(Help.find(UiText(Key)), std::string::npos) << UiText(Key);
  const std::size_t Column = Help.find(UiText(TextHelpMinimized));
  const std::size_t LineStart = Help.rfind('\n', Column) + 1;
  EXPECT_EQ(Help.substr(LineStart, Column - LineStart).find("--minimized, /minimized, -minimized"), 2u);
  EXPECT_EQ(Help.find("  --version" + std::string(Column - LineStart - 11, ' ') + UiText(TextHelpVersion)),
            Help.find("  --version"));
  EXPECT_EQ(Help.substr(Help.size() - UiText(TextHelpExitStatus).size() - 1), UiText(TextHelpExitStatus) + "\n");
  // For a message box, each text under its switch.
  EXPECT_NE(UsageText("ostrel-agent.exe", TUsageLayout::ulStacked).find("\n--version\n    " + UiText(TextHelpVersion) + "\n"),
            std::string::npos);

  EXPECT_EQ(UsageErrorText("ostrel-agent", "--bogus"),
            "ostrel-agent: " + UiText(TextUnknownOption, "--bogus") + "\n\n" + Help);
  EXPECT_EQ(VersionText("ostrel-agent").rfind("ostrel-agent ", 0), 0u);
}

}  // namespace
}  // namespace ostrel
