#include "platform/Platform.Library.h"

#include <string>

#include "platform/win32/Platform.Win32.h"

namespace ostrel {

void* LoadLibraryFile(const std::string& Path) {
  return LoadLibraryExW(Utf8ToWide(Path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Only the program's folder: a DLL of the same name elsewhere on the search
// path (the system folder, the current folder) is not the one we ship.
void* LoadProgramLibrary(const std::string& FileName) {
  const std::string Folder = ExecutableFolder();
  return Folder.empty() ? nullptr : LoadLibraryFile(Folder + FileName);
}

void* LibrarySymbol(void* Library, const char* Name) {
  return BindProc<void*>(static_cast<HMODULE>(Library), Name);
}

std::string ExecutablePath() {
  // GetModuleFileNameW cuts a long path and says so only by filling the
  // buffer: grow until it fits.
  std::wstring Buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD Length = GetModuleFileNameW(nullptr, Buffer.data(), static_cast<DWORD>(Buffer.size()));
    if (Length == 0) return {};
    if (Length < Buffer.size()) {
      Buffer.resize(Length);
      return WideToUtf8(Buffer);
    }
    if (Buffer.size() >= 32768) return {};
    Buffer.resize(Buffer.size() * 2);
  }
}

std::string ExecutableFolder() {
  const std::string Path = ExecutablePath();
  const std::size_t Separator = Path.find_last_of("\\/");
  return Separator == std::string::npos ? std::string() : Path.substr(0, Separator + 1);
}

TOpenSslFiles OpenSslFiles() { return {"libcrypto-3-x64.dll", "libssl-3-x64.dll", true}; }

}  // namespace ostrel
