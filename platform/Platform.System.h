#pragma once
// The computer's name and the facts that describe the installed system, as
// the "hello" answer reports them.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel {

// The computer's DNS host name, else its NetBIOS name; empty when the system
// names neither (the caller has the fall-back).
// Windows: GetComputerNameExW(ComputerNameDnsHostname), then GetComputerNameW,
// each into 256 UTF-16 units.
// Linux: gethostname without a domain part, as ComputerNameDnsHostname has none.
std::string SystemComputerName();

struct TSystemVersion {
  std::string Product;
  std::string Version;  // may be empty
  std::string Build;    // may be empty
};

// Windows: HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion" in the 64-bit
// view: ProductName, DisplayVersion else ReleaseId, CurrentBuildNumber. A key
// or value that is missing keeps "Windows", "", ""; a value that exists but
// is not text raises std::runtime_error.
// Linux: NAME ("Linux" when missing) and VERSION_ID of /etc/os-release, else
// of /usr/lib/os-release, and the kernel release as the build.
TSystemVersion SystemVersion();

// The assignments of an os-release file, its values unquoted as the shell
// would: '...' literally; "..." with a backslash escaping $ ` " \ and the
// line end; elsewhere a backslash escapes any character; an unquoted blank
// ends the value. Comment lines and lines that are no assignment are skipped,
// a later assignment wins, and a quote that never closes ends the file (its
// value is dropped). Free of the system so that both builds can test it.
inline std::map<std::string, std::string> ParseOsRelease(std::string_view Text) {
  std::map<std::string, std::string> Values;
  std::size_t At = 0;
  const auto SkipLine = [&] {
    const std::size_t End = Text.find('\n', At);
    At = End == std::string_view::npos ? Text.size() : End + 1;
  };
  const auto IsBlank = [](char C) { return C == ' ' || C == '\t' || C == '\r'; };
  const auto IsKeyChar = [](char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_';
  };
  while (At < Text.size()) {
    while (At < Text.size() && IsBlank(Text[At])) ++At;
    const std::size_t KeyStart = At;
    while (At < Text.size() && IsKeyChar(Text[At])) ++At;
    if (At == KeyStart || At == Text.size() || Text[At] != '=') {
      SkipLine();  // blank, comment or not an assignment
      continue;
    }
    const std::string Key(Text.substr(KeyStart, At - KeyStart));
    ++At;
    std::string Value;
    bool Open = false;  // inside a quote that never closed
    while (At < Text.size() && !IsBlank(Text[At]) && Text[At] != '\n') {
      const char C = Text[At++];
      if (C == '\'') {
        const std::size_t End = Text.find('\'', At);
        if (End == std::string_view::npos) {
          Open = true;
          break;
        }
        Value.append(Text.substr(At, End - At));
        At = End + 1;
      } else if (C == '"') {
        Open = true;
        while (At < Text.size()) {
          const char D = Text[At++];
          if (D == '"') {
            Open = false;
            break;
          }
          if (D == '\\' && At < Text.size()) {
            const char E = Text[At];
            if (E == '$' || E == '`' || E == '"' || E == '\\') {
              Value += E;
              ++At;
              continue;
            }
            if (E == '\n') {  // line continuation
              ++At;
              continue;
            }
          }
          Value += D;
        }
        if (Open) break;
      } else if (C == '\\') {
        if (At < Text.size()) {
          if (Text[At] != '\n') Value += Text[At];
          ++At;
        }
      } else {
        Value += C;
      }
    }
    if (Open) break;  // the quote swallowed the rest of the file
    Values[Key] = std::move(Value);
    SkipLine();  // whatever follows the value on its line
  }
  return Values;
}

}  // namespace ostrel
