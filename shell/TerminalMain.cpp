// The terminal agent as a program of its own (on Windows ostrel-agent-cli.exe;
// on Linux ostrel-agent runs it itself where no window can open).
// "/minimized" (the autostart's switch) changes nothing there.
#include "shell/Agent.Console.h"

int main() { return ostrel::RunConsoleAgent(); }
