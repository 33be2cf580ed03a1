// The program's switches: the minimized ones in any case and only whole,
// "--terminal", the quit switch in its three spellings, everything else
// ignored.
#include <gtest/gtest.h>

#include "shell/Agent.CommandLine.h"

namespace ostrel {
namespace {

TEST(CommandLine, Switches) {
  struct TCase {
    std::vector<std::string> Args;
    bool Hidden, Terminal, Quit = false;
  } const Cases[] = {
      {{}, false, false},
      {{"/minimized"}, true, false},
      {{"-minimized"}, true, false},
      {{"/MINIMIZED"}, true, false},
      {{"-Minimized"}, true, false},
      {{"/min"}, false, false},
      {{"minimized"}, false, false},
      {{"--minimized"}, false, false},
      {{"/minimizedx"}, false, false},
      {{"/minimize"}, false, false},
      {{"--terminal"}, false, true},
      {{"--Terminal", "x", "/minimized"}, true, true},
      {{"-terminal"}, false, false},
      {{"--terminal=1"}, false, false},
      {{"", "other", "/minimized\xc3\xa4"}, false, false},
      {{"/quit"}, false, false, true},
      {{"-QUIT"}, false, false, true},
      {{"--Quit", "--terminal"}, false, true, true},
      {{"quit"}, false, false, false},
      {{"/quitx"}, false, false, false},
  };
  for (const TCase& Case : Cases) {
    const TCommandLine Line = ParseCommandLine(Case.Args);
    std::string Joined;
    for (const std::string& Arg : Case.Args) Joined += "'" + Arg + "' ";
    EXPECT_EQ(Line.StartHidden, Case.Hidden) << Joined;
    EXPECT_EQ(Line.Terminal, Case.Terminal) << Joined;
    EXPECT_EQ(Line.Quit, Case.Quit) << Joined;
  }
}

}  // namespace
}  // namespace ostrel
