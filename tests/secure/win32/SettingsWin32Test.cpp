// The Windows side of the per-user state as the system holds it: the
// registry value "Enabled", the Run-key entry and the data folder. Under
// Wine these are the prefix's registry and profile; every test removes
// what it created, and the registry tests use disjoint keys.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.Library.h"
#include "platform/Platform.Storage.h"
#include "platform/win32/Platform.Win32.h"
#include "secure/Agent.Settings.h"

namespace ostrel {
namespace {

using TBytes = std::vector<uint8_t>;

constexpr const wchar_t* kAppKey = L"Software\\Ostrel Agent";
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct TRawValue {
  DWORD Type;
  TBytes Data;
};

// Reads a value of the current user's hive in two calls: the first, with no buffer, learns only
// the type and size, and the second fills a buffer of that size. A missing key, a missing value or
// any failed call gives nothing.
std::optional<TRawValue> QueryRaw(const wchar_t* Key, const wchar_t* Name) {
  HKEY Raw = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Key, 0, KEY_READ, &Raw) != ERROR_SUCCESS) return std::nullopt;
  DWORD Type = 0;
  DWORD Size = 0;
  LSTATUS Status = RegQueryValueExW(Raw, Name, nullptr, &Type, nullptr, &Size);
  // The buffer is sized even when the first call failed; the second call is then skipped and the
  // status check below returns nothing.
  TBytes Data(Size);
  if (Status == ERROR_SUCCESS) Status = RegQueryValueExW(Raw, Name, nullptr, &Type, Data.data(), &Size);
  RegCloseKey(Raw);
  if (Status != ERROR_SUCCESS) return std::nullopt;
  // Trims the buffer to the byte count the second call reported.
  Data.resize(Size);
  return TRawValue{Type, Data};
}

void SetRaw(const wchar_t* Key, const wchar_t* Name, DWORD Type, const TBytes& Data) {
  HKEY Raw = nullptr;
  // A fatal assertion here ends only this helper, not the test that called it.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Key, 0, nullptr, 0, KEY_WRITE, nullptr, &Raw, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(Raw, Name, 0, Type, Data.data(), static_cast<DWORD>(Data.size())), ERROR_SUCCESS);
  RegCloseKey(Raw);
}

void DeleteRaw(const wchar_t* Key, const wchar_t* Name) {
  HKEY Raw = nullptr;
  // A missing key is ignored, and the delete's result is not checked, so removing an absent value
  // is harmless.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Key, 0, KEY_WRITE, &Raw) != ERROR_SUCCESS) return;
  RegDeleteValueW(Raw, Name);
  RegCloseKey(Raw);
}

bool KeyExists(const wchar_t* Key) {
  HKEY Raw = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Key, 0, KEY_READ, &Raw) != ERROR_SUCCESS) return false;
  RegCloseKey(Raw);
  return true;
}

// Both results are ignored, so calling this when the key is already gone does no harm and each
// registry test can start and end with it.
void DeleteAppKey() { RegDeleteTreeW(HKEY_CURRENT_USER, kAppKey); RegDeleteKeyW(HKEY_CURRENT_USER, kAppKey); }

// Bytes in the little-endian order a REG_DWORD is stored in: Dword(1) gives 01 00 00 00.
TBytes Dword(uint32_t Value) {
  return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value >> 16),
          static_cast<uint8_t>(Value >> 24)};
}

// A REG_SZ as stored: UTF-16 with its terminator.
TBytes Sz(const std::string& Text) {
  // For "1" the wide string has one unit, so the result holds (1 + 1) * sizeof(wchar_t) bytes: the
  // character and then the terminator.
  const std::wstring Wide = Utf8ToWide(Text);
  const auto* First = reinterpret_cast<const uint8_t*>(Wide.c_str());
  return TBytes(First, First + (Wide.size() + 1) * sizeof(wchar_t));
}

TEST(SettingsWin32, EnabledInRegistry) {
  DeleteAppKey();
  // With no key, LoadEnabled answers true and must not create the key.
  EXPECT_TRUE(LoadEnabled());
  EXPECT_FALSE(KeyExists(kAppKey));

  SaveEnabled(false);
  auto Value = QueryRaw(kAppKey, L"Enabled");
  ASSERT_TRUE(Value);
  // Saving writes a REG_DWORD holding 0 or 1.
  EXPECT_EQ(Value->Type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(Value->Data, Dword(0));
  EXPECT_FALSE(LoadEnabled());
  SaveEnabled(true);
  Value = QueryRaw(kAppKey, L"Enabled");
  ASSERT_TRUE(Value);
  EXPECT_EQ(Value->Data, Dword(1));
  EXPECT_TRUE(LoadEnabled());

  struct TCase {
    const char* Name;
    DWORD Type;
    TBytes Data;
    std::optional<bool> Enabled;  // nothing: LoadEnabled raises
  };
  // Any four-byte REG_DWORD counts, and nonzero means on; any other type or size raises, even a
  // REG_BINARY that holds the same four bytes as Dword(1).
  const TCase Cases[] = {
      {"2", REG_DWORD, Dword(2), true},
      {"0", REG_DWORD, Dword(0), false},
      {"FFFFFFFF", REG_DWORD, Dword(0xFFFFFFFF), true},
      {"text", REG_SZ, Sz("1"), std::nullopt},
      {"binary of 4 bytes", REG_BINARY, Dword(1), std::nullopt},
      {"64-bit", REG_QWORD, TBytes(8, 0), std::nullopt},
      {"big-endian", REG_DWORD_BIG_ENDIAN, Dword(1), std::nullopt},
      {"short DWORD", REG_DWORD, TBytes(2, 0), std::nullopt},
      {"no type", REG_NONE, TBytes(), std::nullopt},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    SetRaw(kAppKey, L"Enabled", C.Type, C.Data);
    if (C.Enabled)
      EXPECT_EQ(LoadEnabled(), *C.Enabled);
    else
      EXPECT_THROW(LoadEnabled(), ESettingsError);
  }
  // The key without the value.
  DeleteRaw(kAppKey, L"Enabled");
  // A key without the value reads as on, like a missing key.
  EXPECT_TRUE(LoadEnabled());
  DeleteAppKey();
}

TEST(SettingsWin32, AutostartRunValue) {
  const std::string Exe = ExecutablePath();
  ASSERT_TRUE(Exe.ends_with("\\test_secure.exe")) << Exe;
  // The expected command is the quoted path of this test executable followed by /minimized.
  const std::string Command = "\"" + Exe + "\" /minimized";
  EXPECT_EQ(AutostartCommand(), Command);

  // Clears any entry that is already there, so the test starts with autostart off.
  DeleteRaw(kRunKey, L"Ostrel Agent");
  // A neighbour in the Run key that must stay untouched.
  SetRaw(kRunKey, L"Ostrel Test Neighbour", REG_SZ, Sz("neighbour.exe"));
  EXPECT_FALSE(IsAutostartEnabled());
  SetAutostart(false);
  EXPECT_FALSE(QueryRaw(kRunKey, L"Ostrel Agent"));

  // Switching on twice must leave a single REG_SZ value that holds exactly the command.
  SetAutostart(true);
  SetAutostart(true);
  EXPECT_TRUE(IsAutostartEnabled());
  auto Value = QueryRaw(kRunKey, L"Ostrel Agent");
  ASSERT_TRUE(Value);
  EXPECT_EQ(Value->Type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(Value->Data, Sz(Command));

  // Whatever the value holds, it counts; switching on again repairs it.
  SetRaw(kRunKey, L"Ostrel Agent", REG_SZ, Sz(""));
  EXPECT_TRUE(IsAutostartEnabled());
  SetRaw(kRunKey, L"Ostrel Agent", REG_SZ, Sz("\"C:\\Elsewhere\\ostrel-agent.exe\" /minimized"));
  EXPECT_TRUE(IsAutostartEnabled());
  // Even a value of another type counts as on, so IsAutostartEnabled looks only at whether the
  // value is there.
  SetRaw(kRunKey, L"Ostrel Agent", REG_DWORD, Dword(1));
  EXPECT_TRUE(IsAutostartEnabled());
  SetAutostart(true);
  Value = QueryRaw(kRunKey, L"Ostrel Agent");
  ASSERT_TRUE(Value);
  EXPECT_EQ(Value->Type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(Value->Data, Sz(Command));

  SetAutostart(false);
  EXPECT_FALSE(QueryRaw(kRunKey, L"Ostrel Agent"));
  EXPECT_FALSE(IsAutostartEnabled());
  // A second switch-off, with the value already gone, must succeed and leave the neighbour's text
  // as it was.
  SetAutostart(false);
  auto Neighbour = QueryRaw(kRunKey, L"Ostrel Test Neighbour");
  ASSERT_TRUE(Neighbour);
  EXPECT_EQ(Neighbour->Data, Sz("neighbour.exe"));
  DeleteRaw(kRunKey, L"Ostrel Test Neighbour");
}

TEST(SettingsWin32, DataFolderIsLocalAppData) {
  // The buffer is zeroed and has room for MAX_PATH characters plus one, as SHGetFolderPathW needs.
  wchar_t Local[MAX_PATH + 1] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, Local), S_OK);
  const std::string Folder = WideToUtf8(Local) + "\\Ostrel Agent";
  EXPECT_EQ(DataFolder(), Folder);
  // DataFolder must also create the folder, so after the call it exists as a directory.
  const DWORD Attributes = GetFileAttributesW(Utf8ToWide(Folder).c_str());
  EXPECT_TRUE(Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(CodeFilePath(), Folder + "\\code.bin");
}

}  // namespace
}  // namespace ostrel
