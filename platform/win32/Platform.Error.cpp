#include <windows.h>

#include "platform/Platform.Error.h"
#include "platform/win32/Platform.Win32.h"

namespace ostrel {

uint32_t LastSystemError() { return GetLastError(); }

std::string SystemErrorText(uint32_t Code) {
  wchar_t* Text = nullptr;
  // The system's message tables only; inserts stay as they are, since there
  // is nothing to put in them.
  const DWORD Length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Code, 0,
      reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
  if (Length == 0 || !Text) return {};
  std::wstring Wide(Text, Length);
  LocalFree(Text);
  // Messages end with a full stop and a line end; the text goes inside a
  // message of ours.
  while (!Wide.empty() && (Wide.back() == L'\r' || Wide.back() == L'\n' || Wide.back() == L' ' || Wide.back() == L'.'))
    Wide.pop_back();
  return WideToUtf8(Wide);
}

}  // namespace ostrel
