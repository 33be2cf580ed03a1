// Every test of this program starts as on a PC where the agent never ran:
// no stored code, no "Enabled" value, no autostart entry. Under Wine these
// live in the prefix, which all test programs share, so the programs that
// touch them hold CTest's resource lock "user-state".
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/Platform.Win32.h"
#include "secure/Agent.Settings.h"
#include "tests/shell/UserState.h"

namespace ostrel {

void StoreUnreadableEnabled() {
  static const wchar_t Text[] = L"yes";
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Ostrel Agent", L"Enabled", REG_SZ, Text, sizeof Text);
}

namespace {

class TFreshUserState : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Ostrel Agent", L"Enabled");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Ostrel Agent");
    DeleteFileW(Utf8ToWide(CodeFilePath()).c_str());
  }
};

[[maybe_unused]] const bool Registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TFreshUserState);
  return true;
}();

}  // namespace
}  // namespace ostrel
