// Every test of this program runs with a home and XDG folders of its own, so
// that no test touches the real user's files, tests do not see each other's
// leftovers, and test processes run side by side.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace ostrel {
namespace {

class TPrivateHome : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::string Template = (std::filesystem::temp_directory_path() / "ostrel-home-XXXXXX").string();
    if (!mkdtemp(Template.data())) std::abort();  // never run a test in the real home
    FRoot = Template;
    // The XDG folders do not exist yet: creating them is part of the job.
    setenv("HOME", FRoot.c_str(), 1);
    setenv("XDG_DATA_HOME", (FRoot + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (FRoot + "/config").c_str(), 1);
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    std::error_code Ignored;
    std::filesystem::remove_all(FRoot, Ignored);
  }

  std::string FRoot;
};

[[maybe_unused]] const bool Registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TPrivateHome);
  return true;
}();

}  // namespace
}  // namespace ostrel
