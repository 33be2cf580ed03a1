#pragma once
// The terminal of command-line programs: the interrupt keys and signals as an
// event, and reading a secret without echo.
#include <string>

#include "platform/Platform.Event.h"

namespace ostrel {

// From now on Ctrl-C (and SIGTERM, or the console's close and log-off
// events on Windows) sets Event instead of ending the process. The event
// must live until the process ends. Calling it again replaces the event.
void RouteInterruptsTo(TEvent& Event);

// While it lives, the UTF-8 text the program writes shows as such in a
// console window: on Windows the console's output code page is UTF-8 (65001)
// meanwhile and the one before comes back afterwards, since a console shows
// bytes in its own code page (850, 437, ...) otherwise. Terminals elsewhere
// take UTF-8 as it is.
class TUtf8Console {
public:
  TUtf8Console();
  ~TUtf8Console();
  TUtf8Console(const TUtf8Console&) = delete;
  TUtf8Console& operator=(const TUtf8Console&) = delete;

private:
  unsigned FSaved = 0;  // the code page before, 0 when none was changed
};

// True when standard input is an interactive terminal.
bool StdinIsTerminal();

// Reads one line from standard input without the line end. When standard
// input is a terminal, the typed characters are not echoed. False at the
// end of input.
bool ReadSecretLine(std::string& Line);

}  // namespace ostrel
