/*
 * Keeps the program's data for the current user: folders, whole files replaced atomically through
 * a temporary file, data encrypted to the user with CryptProtectData, 32-bit settings under
 * HKCU\Software\<App>, and a login autostart value in the user's Run key. WriteFileAtomically
 * writes and flushes the file at TempPathOf(Path), then moves it over the target, reporting each
 * step to the hook set by SetWriteStepHook. RemoveLeftoverTemp deletes such a temporary file when
 * no writer holds it. File writing and protection throw ESystemError; reads answer nullopt or
 * false, and registry writes fail silently.
 */
#include "platform/Platform.Storage.h"

#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>

#include "platform/Platform.Error.h"
#include "platform/Platform.Library.h"
#include "platform/win32/Platform.Win32.h"

namespace ostrel {
namespace {

// The output buffer of CryptProtectData / CryptUnprotectData, which the
// caller releases with LocalFree.
struct TLocalMemoryTraits {
  using THandle = BYTE*;
  static THandle Invalid() noexcept { return nullptr; }
  // Every buffer the two calls return must be released with LocalFree.
  static void Close(THandle Memory) noexcept { LocalFree(Memory); }
};
using TLocalMemory = TScopedHandle<TLocalMemoryTraits>;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Atomic so the hook can be set and read from different threads; null means no hook.
std::atomic<TWriteStepHook> GWriteStepHook{nullptr};

void AtWriteStep(TWriteStep Step) {
  // Loaded once, so the hook cannot change between the check and the call.
  if (const TWriteStepHook Hook = GWriteStepHook.load()) Hook(Step);
}

// GetLastError is read before anything else can overwrite it.
[[noreturn]] void ThrowLastError(const char* What) {
  const DWORD Error = GetLastError();
  throw ESystemError(What, Error);
}

std::wstring Wide(std::string_view Text) { return Utf8ToWide(std::string(Text)); }

DATA_BLOB BlobOf(std::span<const uint8_t> Bytes) {
  // Nothing must still come with a pointer: Wine's CryptProtectData refuses
  // a null one with ERROR_INVALID_PARAMETER.
  static BYTE Nothing = 0;
  // The API takes non-const pointers but only reads its inputs.
  return {static_cast<DWORD>(Bytes.size()), Bytes.empty() ? &Nothing : const_cast<BYTE*>(Bytes.data())};
}

// Both helpers work under HKCU; a failure gives an empty TRegKey that tests false.
TRegKey OpenKey(const wchar_t* Path, REGSAM Access) {
  HKEY Raw = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Path, 0, Access, &Raw) != ERROR_SUCCESS) return {};
  return TRegKey(Raw);
}

// Missing keys along the path are created.
TRegKey CreateKey(const wchar_t* Path, REGSAM Access) {
  HKEY Raw = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Path, 0, nullptr, 0, Access, nullptr, &Raw, nullptr) != ERROR_SUCCESS)
    return {};
  return TRegKey(Raw);
}

}  // namespace

// ---- Folders and the running program ----

std::string LocalDataFolder() {
  wchar_t Path[MAX_PATH + 1] = {};
  // Empty on failure; otherwise the folder with a trailing backslash.
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, Path) != S_OK || Path[0] == L'\0') return {};
  return WithTrailingSeparator(WideToUtf8(Path));
}

std::string WithTrailingSeparator(const std::string& Path) {
  // Unchanged when empty or already ending in either separator; C:\Data becomes C:\Data\.
  if (Path.empty() || Path.back() == '\\' || Path.back() == '/') return Path;
  return Path + "\\";
}

std::vector<std::string> PackageDataFolders(const std::string&) {
  const std::string Program = ExecutableFolder();
  // Only the executable's folder, or no folder when it cannot be found.
  return Program.empty() ? std::vector<std::string>{} : std::vector<std::string>{Program};
}

// True only when Path is a directory afterwards, whether or not this call made it; each
// CreateDirectoryW result is ignored.
bool CreateFolderTree(const std::string& Path) {
  const std::wstring Folder = Utf8ToWide(Path);
  // Every parent in turn. Those that exist, and the pieces of the root
  // ("C:", "\\server"), just fail.
  for (std::size_t I = 1; I < Folder.size(); ++I)
    if (Folder[I] == L'\\' || Folder[I] == L'/') CreateDirectoryW(Folder.substr(0, I).c_str(), nullptr);
  CreateDirectoryW(Folder.c_str(), nullptr);
  const DWORD Attributes = GetFileAttributesW(Folder.c_str());
  // A file at Path also gives false.
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- Whole files ----

void WriteFileAtomically(const std::string& Path, std::span<const uint8_t> Data) {
  const std::wstring Target = Utf8ToWide(Path);
  const std::wstring Temp = Utf8ToWide(TempPathOf(Path));
  // Share mode FILE_SHARE_DELETE only: a second writer and the clean-up of
  // leftovers cannot open the file while we write, but MoveFileExW may move
  // it with our handle still open, so that nobody can slip in between the
  // flush and the move.
  TFileHandle File(CreateFileW(Temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  // A failure to create the temporary file throws before any step is reported.
  if (!File) ThrowLastError("CreateFileW");
  AtWriteStep(TWriteStep::wsOpened);
  try {
    std::size_t Done = 0;
    while (Done < Data.size()) {
      // At most 1 GiB per call, since WriteFile takes a DWORD count; 3 GiB takes three calls.
      const DWORD Chunk = static_cast<DWORD>(std::min<std::size_t>(Data.size() - Done, 1u << 30));
      DWORD Written = 0;
      if (!WriteFile(File.Get(), Data.data() + Done, Chunk, &Written, nullptr)) ThrowLastError("WriteFile");
      // A write of zero bytes would loop forever, so it becomes an error.
      if (Written == 0) throw ESystemError("WriteFile", ERROR_WRITE_FAULT);
      Done += Written;
    }
    // Flushed before the move, so the renamed file already holds the data on disk.
    if (!FlushFileBuffers(File.Get())) ThrowLastError("FlushFileBuffers");
    AtWriteStep(TWriteStep::wsWritten);
    if (!MoveFileExW(Temp.c_str(), Target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      ThrowLastError("MoveFileExW");
  } catch (...) {
    // Our handle is closed first, then the temporary file removed; the target keeps its previous
    // content and the error is rethrown.
    File.Reset();
    DeleteFileW(Temp.c_str());
    throw;
  }
  // Reported only after the move succeeded.
  AtWriteStep(TWriteStep::wsMoved);
}

void SetWriteStepHook(TWriteStepHook Hook) { GWriteStepHook = Hook; }

// Silent on every outcome: a missing file or one still being written leaves nothing behind to
// report.
void RemoveLeftoverTemp(const std::string& Path) {
  // Share mode 0 fails while a writer holds the file; otherwise the file
  // goes when this handle closes.
  const TFileHandle File(CreateFileW(Utf8ToWide(TempPathOf(Path)).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

// A file that is not on disk (a pipe or device) or larger than MaxSize gives nullopt; a file that
// shrinks while read yields the bytes read so far.
std::optional<std::vector<uint8_t>> ReadSmallFile(const std::string& Path, std::size_t MaxSize) {
  // FILE_SHARE_READ: others may read along but not write.
  const TFileHandle File(CreateFileW(Utf8ToWide(Path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!File || GetFileType(File.Get()) != FILE_TYPE_DISK) return std::nullopt;
  LARGE_INTEGER Size;
  if (!GetFileSizeEx(File.Get(), &Size) || Size.QuadPart < 0 || static_cast<uint64_t>(Size.QuadPart) > MaxSize)
    return std::nullopt;
  std::vector<uint8_t> Data(static_cast<std::size_t>(Size.QuadPart));
  std::size_t Got = 0;
  while (Got < Data.size()) {
    const DWORD Chunk = static_cast<DWORD>(std::min<std::size_t>(Data.size() - Got, 1u << 30));
    DWORD Read = 0;
    if (!ReadFile(File.Get(), Data.data() + Got, Chunk, &Read, nullptr)) return std::nullopt;
    // Early end of file stops the loop; the resize below trims the vector to what arrived.
    if (Read == 0) break;
    Got += Read;
  }
  Data.resize(Got);
  return Data;
}

// ---- Data protection ----

std::vector<uint8_t> ProtectData(std::string_view, std::span<const uint8_t> Plain, std::string_view Description,
                                 std::span<const uint8_t> Entropy) {
  // DATA_BLOB sizes are DWORDs, so larger spans are refused before the call.
  if (Plain.size() > MAXDWORD || Entropy.size() > MAXDWORD)
    throw ESystemError("CryptProtectData", ERROR_INVALID_PARAMETER);
  DATA_BLOB Input = BlobOf(Plain);
  DATA_BLOB Extra = BlobOf(Entropy);
  DATA_BLOB Output{};
  const std::wstring Text = Wide(Description);
  if (!CryptProtectData(&Input, Text.c_str(), &Extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &Output))
    ThrowLastError("CryptProtectData");
  // Taken over before the check below, so the buffer is freed even when that check throws.
  const TLocalMemory Owner(Output.pbData);
  if (Output.pbData == nullptr && Output.cbData != 0) throw ESystemError("CryptProtectData", ERROR_INVALID_DATA);
  return std::vector<uint8_t>(Output.pbData, Output.pbData + Output.cbData);
}

bool UnprotectData(std::string_view, std::span<const uint8_t> Blob, std::string_view, std::span<const uint8_t> Entropy,
                   std::vector<uint8_t>& Plain) {
  Plain.clear();
  // Every failure answers false with Plain empty.
  if (Blob.size() > MAXDWORD || Entropy.size() > MAXDWORD) return false;
  DATA_BLOB Input = BlobOf(Blob);
  DATA_BLOB Extra = BlobOf(Entropy);
  DATA_BLOB Output{};
  if (!CryptUnprotectData(&Input, nullptr, &Extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &Output)) return false;
  // The plain bytes are wiped in the system's buffer before it is released,
  // also when the copy below fails.
  struct TWipedOutput {
    DATA_BLOB& Output;
    // The destructor body runs before its members are destroyed, so the wipe happens before
    // Owner's LocalFree.
    TLocalMemory Owner;
    ~TWipedOutput() {
      if (Output.pbData) SecureZeroMemory(Output.pbData, Output.cbData);
    }
  } Guard{Output, TLocalMemory(Output.pbData)};
  // Plain stays empty here too, though the buffer is still wiped and freed.
  if (Output.pbData == nullptr && Output.cbData != 0) return false;
  Plain.assign(Output.pbData, Output.pbData + Output.cbData);
  return true;
}

// ---- Integer settings ----

TSettingRead ReadSettingValue(std::string_view App, std::string_view Name, uint32_t& Value) {
  // A missing key or value is srMissing; a present but unusable one is srInvalid. Value is written
  // only on srFound.
  const TRegKey Key = OpenKey((L"Software\\" + Wide(App)).c_str(), KEY_READ);
  if (!Key) return TSettingRead::srMissing;
  DWORD Type = REG_NONE;
  DWORD Data = 0;
  DWORD Size = sizeof Data;
  const LSTATUS Status =
      RegQueryValueExW(Key.Get(), Wide(Name).c_str(), nullptr, &Type, reinterpret_cast<BYTE*>(&Data), &Size);
  if (Status == ERROR_FILE_NOT_FOUND) return TSettingRead::srMissing;
  // ERROR_MORE_DATA is a value larger than 32 bits; a short REG_DWORD is
  // no 32-bit integer either.
  if (Status != ERROR_SUCCESS || Type != REG_DWORD || Size != sizeof Data) return TSettingRead::srInvalid;
  Value = Data;
  return TSettingRead::srFound;
}

void WriteSettingValue(std::string_view App, std::string_view Name, uint32_t Value) {
  // Creates the key when absent; failures are ignored.
  const TRegKey Key = CreateKey((L"Software\\" + Wide(App)).c_str(), KEY_WRITE);
  if (!Key) return;
  const DWORD Data = Value;
  RegSetValueExW(Key.Get(), Wide(Name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Data), sizeof Data);
}

// ---- Login autostart ----

std::string QuoteCommandPath(std::string_view Path) { return "\"" + std::string(Path) + "\""; }

std::string_view StartHiddenSwitch() { return "/minimized"; }

bool AutostartEntryExists(const TAutostartEntry& Entry) {
  const TRegKey Key = OpenKey(kRunKey, KEY_READ);
  // Null buffers only test whether the value exists.
  return Key && RegQueryValueExW(Key.Get(), Wide(Entry.FTitle).c_str(), nullptr, nullptr, nullptr, nullptr) ==
                    ERROR_SUCCESS;
}

void WriteAutostartEntry(const TAutostartEntry& Entry, const std::string& Command) {
  // CreateKey also makes the Run key if it does not exist yet.
  const TRegKey Key = CreateKey(kRunKey, KEY_READ | KEY_WRITE);
  if (!Key) return;
  const std::wstring Text = Utf8ToWide(Command);
  // The size includes the terminator: 10 characters give 22 bytes.
  RegSetValueExW(Key.Get(), Wide(Entry.FTitle).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(Text.c_str()),
                 static_cast<DWORD>((Text.size() + 1) * sizeof(wchar_t)));
}

void RemoveAutostartEntry(const TAutostartEntry& Entry) {
  const TRegKey Key = CreateKey(kRunKey, KEY_READ | KEY_WRITE);
  if (!Key) return;
  const std::wstring Name = Wide(Entry.FTitle);
  // Deletes only an existing value; an absent entry leaves nothing to do.
  if (RegQueryValueExW(Key.Get(), Name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
    RegDeleteValueW(Key.Get(), Name.c_str());
}

}  // namespace ostrel
