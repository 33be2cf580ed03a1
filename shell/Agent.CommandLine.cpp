/*
 * Turns the agent's arguments into a TCommandLine and builds the help, version and usage-error
 * texts. One switch table drives both. Parsing matches each argument against every blank-separated
 * spelling of each switch, ignoring the case of the argument's letters, and sets that switch's
 * bool member through a member pointer. The usage text lists the same spellings, joined by commas.
 */
#include "shell/Agent.CommandLine.h"

#include <algorithm>

#include "Agent.Version.h"
#include "secure/Agent.Strings.h"

namespace ostrel {
namespace {

struct TSwitch {
  // Its spellings, separated by blanks; --help shows them in this order.
  std::string_view Names;
  // A pointer to the bool member of TCommandLine that this switch sets.
  bool TCommandLine::*Field;
  TTextKey Help;
};

// Every switch the agent knows. "/minimized" and "-minimized" are what the
// Windows Run key and older autostart entries hold.
constexpr TSwitch kSwitches[] = {
    {"--minimized /minimized -minimized", &TCommandLine::StartHidden, TextHelpMinimized},
    {"--terminal", &TCommandLine::Terminal, TextHelpTerminal},
    {"--quit /quit -quit", &TCommandLine::Quit, TextHelpQuit},
    {"--help -h", &TCommandLine::Help, TextHelpHelp},
    {"--version", &TCommandLine::Version, TextHelpVersion},
    {"--diagnose /diagnose", &TCommandLine::Diagnose, TextHelpDiagnose},
    {"--json", &TCommandLine::Json, TextHelpJson},
};

// ASCII case folding: the switches are ASCII, and a byte of a multi-byte
// character never equals one of their letters.
bool SameSwitch(std::string_view Arg, std::string_view Switch) {
  return Arg.size() == Switch.size() && std::equal(Arg.begin(), Arg.end(), Switch.begin(), [](char A, char S) {
           // Only Arg's letters are folded, so every spelling in kSwitches must stay lower case; a
           // spelling with a capital letter would never match.
           return (A >= 'A' && A <= 'Z' ? static_cast<char>(A - 'A' + 'a') : A) == S;
         });
}

std::vector<std::string_view> Spellings(std::string_view Names) {
  std::vector<std::string_view> List;
  while (!Names.empty()) {
    const std::size_t Blank = Names.find(' ');
    List.push_back(Names.substr(0, Blank));
    // Without a further blank, the whole remainder is the last spelling: "--help -h" yields
    // "--help", then "-h".
    Names.remove_prefix(Blank == std::string_view::npos ? Names.size() : Blank + 1);
  }
  return List;
}

std::string JoinedSpellings(std::string_view Names) {
  std::string Text;
  for (const std::string_view Name : Spellings(Names)) Text += (Text.empty() ? "" : ", ") + std::string(Name);
  return Text;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& Args) {
  TCommandLine Line;
  for (const std::string& Arg : Args) {
    const auto Known = std::find_if(std::begin(kSwitches), std::end(kSwitches), [&](const TSwitch& Switch) {
      const auto Names = Spellings(Switch.Names);
      return std::any_of(Names.begin(), Names.end(), [&](std::string_view Name) { return SameSwitch(Arg, Name); });
    });
    // A repeated switch just sets its field again. Of the unknown arguments, only the first is
    // kept, for the error text.
    if (Known != std::end(kSwitches))
      Line.*(Known->Field) = true;
    else if (!Line.Unknown)
      Line.Unknown = Arg;
  }
  return Line;
}

std::string UsageText(std::string_view Program, TUsageLayout Layout) {
  std::size_t Width = 0;
  // The widest joined spelling sets the column. "--minimized, /minimized, -minimized" is 35
  // characters, so every help text starts after 39: 2 of indent, 35 of names and at least 2
  // blanks.
  for (const TSwitch& Switch : kSwitches) Width = std::max(Width, JoinedSpellings(Switch.Names).size());
  std::string Text = UiText(TextHelpUsage, Program) + "\n" + UiText(TextHelpAbout) + "\n\n" +
                     UiText(TextHelpOptions) + "\n";
  for (const TSwitch& Switch : kSwitches) {
    const std::string Names = JoinedSpellings(Switch.Names);
    if (Layout == TUsageLayout::ulColumns)
      Text += "  " + Names + std::string(Width - Names.size() + 2, ' ') + UiText(Switch.Help) + "\n";
    else
      Text += Names + "\n    " + UiText(Switch.Help) + "\n";
  }
  return Text + "\n" + UiText(TextHelpExitStatus) + "\n";
}

std::string VersionText(std::string_view Program) { return std::string(Program) + " " + kAgentVersion + "\n"; }

std::string UsageErrorText(std::string_view Program, const std::string& Unknown) {
  return std::string(Program) + ": " + UiText(TextUnknownOption, Unknown) + "\n\n" + UsageText(Program);
}

}  // namespace ostrel
