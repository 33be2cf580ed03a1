/*
 * Builds the computer's name and the system's description from what the platform reports, falling
 * back to fixed text when the platform gives an empty name.
 */
#include "core/Agent.Identity.h"

#include <charconv>
#include <cstdint>

#include "platform/Platform.System.h"

namespace ostrel {
namespace {

constexpr int32_t kFirstWindows11Build = 22000;

int32_t BuildNumber(const std::string& Build) {
  int32_t Number = 0;
  const char* End = Build.data() + Build.size();
  const auto [Stop, Error] = std::from_chars(Build.data(), End, Number);
  // The number counts only when from_chars consumes the whole string: "22631" gives 22631, while
  // "22631a", an empty string or a value beyond int32 gives 0.
  return Error == std::errc() && Stop == End ? Number : 0;
}

}  // namespace

std::string ComputerName() {
  std::string Name = SystemComputerName();
  return Name.empty() ? "Windows-PC" : Name;
}

std::string SystemDescription() {
  const TSystemVersion Version = SystemVersion();
  return ComposeSystemDescription(Version.Product, Version.Version, Version.Build);
}

std::string ComposeSystemDescription(const std::string& Product, const std::string& Version,
                                     const std::string& Build) {
  std::string Text = Product;
  // Only the first ten characters are replaced, so "Windows 10 Pro" with build "22631" becomes
  // "Windows 11 Pro", and any edition suffix is kept as it is.
  if (BuildNumber(Build) >= kFirstWindows11Build && Text.starts_with("Windows 10")) Text.replace(0, 10, "Windows 11");
  if (!Version.empty()) Text += " " + Version;
  if (!Build.empty()) Text += " (Build " + Build + ")";
  return Text;
}

}  // namespace ostrel
