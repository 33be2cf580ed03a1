/*
 * Plants a settings file whose Enabled entry is the word "yes" under the XDG config home.
 */
#include "tests/shell/UserState.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ostrel {

void StoreUnreadableEnabled() {
  const std::filesystem::path Folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Ostrel Agent";
  std::filesystem::create_directories(Folder);
  // Opening truncates, so any earlier settings file is replaced.
  std::ofstream(Folder / "settings") << "Enabled=yes\n";
}

}  // namespace ostrel
