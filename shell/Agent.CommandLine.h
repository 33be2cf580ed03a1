#pragma once
// The program's switches, the same for every front end. Each is compared
// without regard to letter case; every other argument is ignored.
//
//   "/minimized", "-minimized"  start with the window hidden, only the tray
//                               icon shown (the autostart entry uses it)
//   "--terminal"                run in the terminal even where a window could
//                               open
//   "/quit", "-quit", "--quit"  ask the running agent to end and wait for it
//                               (the uninstaller does this first)
#include <string>
#include <vector>

namespace ostrel {

struct TCommandLine {
  bool StartHidden = false;
  bool Terminal = false;
  bool Quit = false;
};

// Args: the arguments after the program's name, UTF-8.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args);

}  // namespace ostrel
