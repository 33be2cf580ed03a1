// The terminal agent as a program of its own (on Windows ostrel-agent-cli.exe;
// on Linux ostrel-agent runs it itself where no window can open).
// "/minimized" (the autostart's switch) changes nothing there, and other
// arguments are ignored as the window program ignores them.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Platform.Console.h"
#include "shell/Agent.CommandLine.h"
#include "shell/Agent.Console.h"

int main(int Argc, char** Argv) {
  const ostrel::TUtf8Console Console;
  constexpr const char* kProgram = "ostrel-agent-cli.exe";
  const ostrel::TCommandLine Line = ostrel::ParseCommandLine(std::vector<std::string>(Argv + 1, Argv + Argc));
  if (Line.Help || Line.Version) {
    std::fputs((Line.Help ? ostrel::UsageText(kProgram) : ostrel::VersionText(kProgram)).c_str(), stdout);
    return 0;
  }
  if (Line.Quit) return ostrel::RunQuitRequest();
  if (Line.Diagnose) return ostrel::RunDiagnosis(Line.Json);
  return ostrel::RunConsoleAgent();
}
