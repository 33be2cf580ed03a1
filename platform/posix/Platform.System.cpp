/*
 * Reports the computer's host name without its domain, and the system's product name, version and
 * kernel release, read from the os-release file and uname.
 */
#include "platform/Platform.System.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace ostrel {
namespace {

// Reads the whole file as bytes. It fails only when the file cannot be opened or a read error
// occurs; reaching the end of the file is not a failure.
bool ReadTextFile(const char* Path, std::string& Text) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) return false;
  Text.assign(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
  return !File.bad();
}

}  // namespace

std::string SystemComputerName() {
  // HOST_NAME_MAX is 64; the buffer is the size Windows gets.
  char Name[256] = {};
  // One byte is held back, so the zeroed buffer stays terminated even if gethostname truncates the
  // name without a terminator.
  if (gethostname(Name, sizeof Name - 1) != 0) return {};
  std::string Text(Name);
  // Only the first label is kept: "host.local" becomes "host".
  if (const std::size_t Dot = Text.find('.'); Dot != std::string::npos) Text.erase(Dot);
  return Text;
}

TSystemVersion SystemVersion() {
  // "Linux" stays the product when no os-release file can be read or NAME is missing or empty.
  TSystemVersion Version{"Linux", "", ""};
  // /etc wins; /usr/lib holds the vendor's copy for systems without one.
  std::string Text;
  if (ReadTextFile("/etc/os-release", Text) || ReadTextFile("/usr/lib/os-release", Text)) {
    const auto Values = ParseOsRelease(Text);
    if (const auto It = Values.find("NAME"); It != Values.end() && !It->second.empty()) Version.Product = It->second;
    if (const auto It = Values.find("VERSION_ID"); It != Values.end()) Version.Version = It->second;
  }
  utsname Kernel;
  if (uname(&Kernel) == 0) Version.Build = Kernel.release;
  return Version;
}

}  // namespace ostrel
