#pragma once
// Who answers "hello": the computer's name and a description of the
// installed system. Also used by the announcement and the window.
#include <string>

namespace ostrel {

// The DNS host name, else the NetBIOS name, else "Windows-PC". Callable from
// any thread.
std::string ComputerName();

// Product, version and build of the installed system, for example
// "Windows 11 Pro 23H2 (Build 22631)"; "Windows" when the system says
// nothing. May raise when the system's record of itself is malformed.
std::string SystemDescription();

// The rule behind SystemDescription. Windows 11 still calls itself
// "Windows 10" in its product name, so a product beginning with exactly
// "Windows 10" becomes "Windows 11" from build 22000 on (a build that is not
// a decimal number counts as 0). Then " Version" if there is one and
// " (Build n)" if there is one.
std::string ComposeSystemDescription(const std::string& Product, const std::string& Version,
                                     const std::string& Build);

}  // namespace ostrel
