#pragma once
// dnsapi.dll, the DNS client library, for the DNS-SD services of the Windows
// backend (registration and browsing); each binds the entries it needs.
#include "platform/win32/Platform.Win32.h"
// After windows.h: windns.h relies on its types.
#include <windns.h>

#include <stdexcept>

namespace ostrel {

// Only the system folder: a dnsapi.dll anywhere else is not the DNS client.
inline constexpr DWORD kLoadFromSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
static_assert(kLoadFromSystem32 == LOAD_LIBRARY_SEARCH_SYSTEM32);

// Loaded once per process, on the first call, and kept for the rest of it.
// Null when the system cannot load it.
inline HMODULE DnsApiLibrary() {
  static const HMODULE Library = LoadLibraryExW(L"dnsapi.dll", nullptr, kLoadFromSystem32);
  return Library;
}

// Finds Name in the library as the pointer type it really has. Throws
// std::runtime_error naming what is missing, for a TLibraryBinding's attempt.
template <typename TFunction>
void BindDnsApiEntry(const char* Name, TFunction& Entry) {
  if (!DnsApiLibrary()) throw std::runtime_error("dnsapi.dll");
  Entry = BindProc<TFunction>(DnsApiLibrary(), Name);
  if (!Entry) throw std::runtime_error(Name);
}

}  // namespace ostrel
