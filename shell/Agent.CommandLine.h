#pragma once
// The program's switches, the same for every front end. Each is compared
// without regard to letter case; every other argument is ignored.
//
//   "/minimized", "-minimized"  start with the window hidden, only the tray
//                               icon shown (the autostart entry uses it)
//   "--terminal"                run in the terminal even where a window could
//                               open
#include <string>
#include <vector>

namespace ostrel {

struct TCommandLine {
  bool StartHidden = false;
  bool Terminal = false;
};

// Args: the arguments after the program's name, UTF-8.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args);

}  // namespace ostrel
