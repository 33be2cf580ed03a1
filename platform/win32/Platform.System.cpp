#include "platform/Platform.System.h"

#include <windows.h>

#include <optional>
#include <stdexcept>

#include "platform/win32/Platform.Win32.h"

namespace ostrel {
namespace {

// A text value, or nothing when it is missing or cannot be read. A value of
// another type is a broken installation, not a missing fact: it raises.
std::optional<std::string> ReadText(HKEY Key, const wchar_t* Name) {
  DWORD Type = 0;
  DWORD Size = 0;
  if (RegQueryValueExW(Key, Name, nullptr, &Type, nullptr, &Size) != ERROR_SUCCESS) return std::nullopt;
  std::wstring Text;
  LSTATUS Status;
  do {
    // A unit to spare, so that an odd byte count still fits.
    Text.assign(Size / sizeof(wchar_t) + 1, L'\0');
    Size = static_cast<DWORD>(Text.size() * sizeof(wchar_t));
    Status = RegQueryValueExW(Key, Name, nullptr, &Type, reinterpret_cast<BYTE*>(Text.data()), &Size);
  } while (Status == ERROR_MORE_DATA);  // the value grew between the calls
  if (Status != ERROR_SUCCESS) return std::nullopt;
  if (Type != REG_SZ && Type != REG_EXPAND_SZ)
    throw std::runtime_error(WideToUtf8(Name) + ": not a text value");
  // Stored texts may or may not include their terminator.
  Text.resize(wcsnlen(Text.c_str(), Size / sizeof(wchar_t)));
  return WideToUtf8(Text);
}

}  // namespace

std::string SystemComputerName() {
  wchar_t Name[256];
  DWORD Size = 256;
  if (GetComputerNameExW(ComputerNameDnsHostname, Name, &Size) && Size > 0) return WideToUtf8(std::wstring(Name, Size));
  Size = 256;
  if (GetComputerNameW(Name, &Size) && Size > 0) return WideToUtf8(std::wstring(Name, Size));
  return {};
}

TSystemVersion SystemVersion() {
  TSystemVersion Version{"Windows", "", ""};
  HKEY Raw = nullptr;
  // 0x20119: read-only, and the 64-bit view also for a 32-bit caller.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                    KEY_READ | KEY_WOW64_64KEY, &Raw) != ERROR_SUCCESS)
    return Version;
  const TRegKey Key(Raw);
  if (auto Product = ReadText(Key.Get(), L"ProductName")) Version.Product = std::move(*Product);
  if (auto Display = ReadText(Key.Get(), L"DisplayVersion"))
    Version.Version = std::move(*Display);
  else if (auto Release = ReadText(Key.Get(), L"ReleaseId"))
    Version.Version = std::move(*Release);
  if (auto Build = ReadText(Key.Get(), L"CurrentBuildNumber")) Version.Build = std::move(*Build);
  return Version;
}

}  // namespace ostrel
