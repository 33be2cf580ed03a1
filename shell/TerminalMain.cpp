// The terminal agent as a program of its own (on Windows ostrel-agent-cli.exe;
// on Linux ostrel-agent runs it itself where no window can open).
// "/minimized" (the autostart's switch) changes nothing there.
#include <string>
#include <vector>

#include "shell/Agent.CommandLine.h"
#include "shell/Agent.Console.h"

int main(int Argc, char** Argv) {
  if (ostrel::ParseCommandLine(std::vector<std::string>(Argv + 1, Argv + Argc)).Quit) return ostrel::RunQuitRequest();
  return ostrel::RunConsoleAgent();
}
