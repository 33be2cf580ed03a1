// ostrel-agent in a terminal. "/minimized" (the autostart's switch) changes
// nothing there.
#include "shell/Agent.Console.h"

int main() { return ostrel::RunConsoleAgent(); }
