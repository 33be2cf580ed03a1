#pragma once
// The agent's switches, the same for every front end, in one table (see
// Agent.CommandLine.cpp): a new switch is a field here and a row there, and
// --help lists it. Each is compared without regard to letter case.
//
// What a front end does with an argument that is no switch is its own
// choice: on Linux it is an error (exit status 2, the usage on standard
// error); the Windows programs ignore it, as Explorer and the Run key may
// pass arguments of their own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct TCommandLine {
  bool StartHidden = false;  // start in the tray, without a window
  bool Terminal = false;     // run in the terminal even where a window could open
  bool Quit = false;         // ask the running agent to end
  bool Help = false;
  bool Version = false;
  bool Diagnose = false;  // print why the phone may not find the agent
  bool Json = false;      // the diagnosis as one JSON object per check
  // The first argument that is no switch, if any.
  std::optional<std::string> Unknown;
};

// The exit status of a command line the program refuses.
constexpr int kUsageErrorStatus = 2;

// Args: the arguments after the program's name, UTF-8.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args);

// How --help sets out the switches: in two columns for a terminal's fixed
// font, or each text under its switch for a message box's proportional one.
enum class TUsageLayout { ulColumns, ulStacked };

// The help for Program (the name the user types): usage, every switch of the
// table with its spellings and its text, and the exit statuses; in the
// user's language, ending with a line end.
std::string UsageText(std::string_view Program, TUsageLayout Layout = TUsageLayout::ulColumns);

// "<Program> <version>" and a line end.
std::string VersionText(std::string_view Program);

// "<Program>: unknown option 'x'", a blank line and the usage.
std::string UsageErrorText(std::string_view Program, const std::string& Unknown);

}  // namespace ostrel
