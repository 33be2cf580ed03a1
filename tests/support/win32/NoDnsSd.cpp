#include "tests/support/NoDnsSd.h"

#include <windows.h>

namespace ostrel {

// Nothing to cut off where dnsapi.dll lacks DnsServiceRegister (Wine, older
// Windows); a system that has it would really register.
bool CutOffSystemDnsSd() {
  const HMODULE Library = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const bool Present = Library && GetProcAddress(Library, "DnsServiceRegister");
  if (Library) FreeLibrary(Library);
  return !Present;
}

}  // namespace ostrel
