#include "platform/Platform.Library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ostrel {

void* LoadLibraryFile(const std::string& Path) { return dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* LoadProgramLibrary(const std::string& FileName) {
  const std::string Folder = ExecutableFolder();
  if (!Folder.empty()) {
    if (void* Library = LoadLibraryFile(Folder + FileName)) return Library;
  }
  // A bare name: the dynamic linker's own search (the cache of ld.so.conf,
  // LD_LIBRARY_PATH, the system folders).
  return LoadLibraryFile(FileName);
}

void* LibrarySymbol(void* Library, const char* Name) { return Library ? dlsym(Library, Name) : nullptr; }

std::string ExecutablePath() {
  // readlink does not say whether it cut the path: grow until it fits.
  std::vector<char> Buffer(256);
  for (;;) {
    const ssize_t Length = readlink("/proc/self/exe", Buffer.data(), Buffer.size());
    if (Length <= 0) return {};
    if (static_cast<std::size_t>(Length) < Buffer.size())
      return std::string(Buffer.data(), static_cast<std::size_t>(Length));
    if (Buffer.size() >= 65536) return {};
    Buffer.resize(Buffer.size() * 2);
  }
}

std::string ExecutableFolder() {
  const std::string Path = ExecutablePath();
  const std::size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

TOpenSslFiles OpenSslFiles() { return {"libcrypto.so.3", "libssl.so.3", false}; }

}  // namespace ostrel
