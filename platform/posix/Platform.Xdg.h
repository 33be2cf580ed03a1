#pragma once
// The text formats of the POSIX backend's per-user files: the XDG autostart
// desktop entry and the settings file. Free of the system so that they can be
// tested on their own.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Platform.Storage.h"

namespace ostrel {

// One argument of a desktop entry's Exec command, always in double quotes:
// inside them '"', '`', '$' and '\' take a backslash; '%' is doubled because
// Exec gives it its field-code meaning even inside quotes.
inline std::string DesktopExecQuote(std::string_view Argument) {
  std::string Quoted = "\"";
  for (char C : Argument) {
    if (C == '"' || C == '`' || C == '$' || C == '\\') Quoted += '\\';
    if (C == '%') Quoted += '%';
    Quoted += C;
  }
  return Quoted + "\"";
}

// A value of type string in a desktop entry: the escapes \n, \t, \r and \\,
// and \s for a leading blank, which the reader would otherwise strip. This
// is applied on top of the Exec quoting, so a backslash in a quoted path is
// written as four.
inline std::string DesktopStringEscape(std::string_view Value) {
  std::string Escaped;
  for (std::size_t I = 0; I < Value.size(); ++I) {
    const char C = Value[I];
    switch (C) {
      case '\\': Escaped += "\\\\"; break;
      case '\n': Escaped += "\\n"; break;
      case '\t': Escaped += "\\t"; break;
      case '\r': Escaped += "\\r"; break;
      case ' ': Escaped += I == 0 ? "\\s" : " "; break;
      default: Escaped += C;
    }
  }
  return Escaped;
}

// The whole autostart entry. Command is already quoted by the Exec rules.
inline std::string DesktopEntryText(std::string_view Title, std::string_view Command) {
  std::string Text = "[Desktop Entry]\nType=Application\nName=";
  Text += DesktopStringEscape(Title);
  Text += "\nExec=";
  Text += DesktopStringEscape(Command);
  Text += "\n";
  return Text;
}

namespace xdg_detail {

inline std::string_view TrimBlanks(std::string_view Text) {
  const auto IsBlank = [](char C) { return C == ' ' || C == '\t' || C == '\r'; };
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
  return Text;
}

// Calls Visit(Line, Key, Value) for every "key=value" line; comments ('#',
// ';'), section headers and lines without '=' are passed with an empty key.
template <typename TVisit>
void ForEachSettingLine(std::string_view Text, TVisit&& Visit) {
  while (!Text.empty()) {
    const std::size_t End = Text.find('\n');
    const std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    const std::string_view Trimmed = TrimBlanks(Line);
    const std::size_t Equals = Trimmed.find('=');
    if (Trimmed.empty() || Trimmed[0] == '#' || Trimmed[0] == ';' || Trimmed[0] == '[' ||
        Equals == std::string_view::npos) {
      Visit(Line, std::string_view(), std::string_view());
      continue;
    }
    Visit(Line, TrimBlanks(Trimmed.substr(0, Equals)), TrimBlanks(Trimmed.substr(Equals + 1)));
  }
}

}  // namespace xdg_detail

// The value of Name in a settings file's text: "Name=<decimal>" lines, the
// last one wins. A 32-bit integer may be written signed or unsigned
// (-2147483648..4294967295); it is kept as its 32 bits, as a registry DWORD.
inline TSettingRead FindSettingValue(std::string_view Text, std::string_view Name, uint32_t& Value) {
  TSettingRead Result = TSettingRead::srMissing;
  xdg_detail::ForEachSettingLine(Text, [&](std::string_view, std::string_view Key, std::string_view Number) {
    if (Key.empty() || Key != Name) return;
    int64_t Parsed = 0;
    const char* const Last = Number.data() + Number.size();
    const auto [End, Error] = std::from_chars(Number.data(), Last, Parsed);
    if (Number.empty() || Error != std::errc() || End != Last || Parsed < INT32_MIN || Parsed > UINT32_MAX) {
      Result = TSettingRead::srInvalid;
      return;
    }
    Value = static_cast<uint32_t>(Parsed);
    Result = TSettingRead::srFound;
  });
  return Result;
}

// Text with Name set to Value: the first line of Name replaced, later ones
// dropped, every other line kept; appended when there was none.
inline std::string ReplaceSettingValue(std::string_view Text, std::string_view Name, uint32_t Value) {
  const std::string Assignment = std::string(Name) + "=" + std::to_string(Value) + "\n";
  std::string Result;
  bool Written = false;
  xdg_detail::ForEachSettingLine(Text, [&](std::string_view Line, std::string_view Key, std::string_view) {
    if (!Key.empty() && Key == Name) {
      if (!Written) Result += Assignment;
      Written = true;
      return;
    }
    Result.append(Line).append("\n");
  });
  if (!Written) Result += Assignment;
  return Result;
}

}  // namespace ostrel
