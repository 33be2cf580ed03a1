#include "shell/Agent.CommandLine.h"

namespace ostrel {
namespace {

// ASCII case folding: the switches are ASCII, and a byte of a multi-byte
// character never equals one of their letters.
bool SameSwitch(const std::string& Arg, const char* Switch) {
  std::size_t I = 0;
  for (; I < Arg.size() && Switch[I]; ++I) {
    char C = Arg[I];
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    if (C != Switch[I]) return false;
  }
  return I == Arg.size() && !Switch[I];
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& Args) {
  TCommandLine Line;
  for (const std::string& Arg : Args) {
    if (SameSwitch(Arg, "/minimized") || SameSwitch(Arg, "-minimized")) Line.StartHidden = true;
    if (SameSwitch(Arg, "--terminal")) Line.Terminal = true;
    if (SameSwitch(Arg, "/quit") || SameSwitch(Arg, "-quit") || SameSwitch(Arg, "--quit")) Line.Quit = true;
  }
  return Line;
}

}  // namespace ostrel
