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

// True when standard input is an interactive terminal.
bool StdinIsTerminal();

// Reads one line from standard input without the line end. When standard
// input is a terminal, the typed characters are not echoed. False at the
// end of input.
bool ReadSecretLine(std::string& Line);

}  // namespace ostrel
