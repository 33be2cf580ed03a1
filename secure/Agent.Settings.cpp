#include "secure/Agent.Settings.h"

#include <exception>

#include "platform/Platform.Crypto.h"
#include "platform/Platform.Library.h"
#include "platform/Platform.Storage.h"
#include "secure/Agent.Pairing.h"

namespace ostrel {
namespace {

constexpr std::string_view kCodeFileName = "code.bin";
constexpr std::string_view kEnabledName = "Enabled";
constexpr TAutostartEntry kAutostartEntry{kAppName, "ostrel-agent"};

std::span<const uint8_t> SaltBytes() {
  return {reinterpret_cast<const uint8_t*>(PairingSalt.data()), PairingSalt.size()};
}

// An empty buffer may have no storage at all, and explicit_bzero is
// declared to take no null pointer, even for no bytes.
void Wipe(void* Data, std::size_t Size) {
  if (Size > 0) SecureZero(Data, Size);
}

// Plain bytes of the code are wiped on every way out.
struct TWipedBytes {
  std::vector<uint8_t> Bytes;
  ~TWipedBytes() { Wipe(Bytes.data(), Bytes.size()); }
};

}  // namespace

std::string DataFolder() {
  const std::string Base = LocalDataFolder();
  const std::string Folder = Base.empty() ? ExecutableFolder() : Base + std::string(kAppName);
  if (!Folder.empty()) CreateFolderTree(Folder);
  return Folder;
}

std::string CodeFilePath() { return WithTrailingSeparator(DataFolder()) + std::string(kCodeFileName); }

std::vector<uint8_t> ProtectBytes(std::span<const uint8_t> Bytes) {
  return ProtectData(kAppName, Bytes, kAppName, SaltBytes());
}

bool UnprotectBytes(std::span<const uint8_t> Blob, std::vector<uint8_t>& Bytes) {
  try {
    return UnprotectData(kAppName, Blob, kAppName, SaltBytes(), Bytes);
  } catch (const std::exception&) {
    Bytes.clear();
    return false;
  }
}

void SaveCode(std::string_view Code) {
  const TWipedBytes Plain{std::vector<uint8_t>(Code.begin(), Code.end())};
  const std::vector<uint8_t> Blob = ProtectBytes(Plain.Bytes);
  WriteFileAtomically(CodeFilePath(), Blob);
}

bool LoadCode(std::string& Code) {
  Code.clear();
  try {
    const std::string Path = CodeFilePath();
    // A writer that died halfway left its temporary file; the code file
    // itself is whole either way.
    RemoveLeftoverTemp(Path);
    const auto Blob = ReadSmallFile(Path, kMaxCodeFileSize);
    if (!Blob || Blob->empty()) return false;
    TWipedBytes Plain;
    if (!UnprotectBytes(*Blob, Plain.Bytes)) return false;
    // One character per byte: a byte above 0x7F stays outside the alphabet
    // and fails the check.
    std::string Text(Plain.Bytes.begin(), Plain.Bytes.end());
    const bool Valid = NormalizeCode(Text, Code);
    Wipe(Text.data(), Text.size());
    return Valid;
  } catch (...) {
    Code.clear();
    return false;
  }
}

std::string LoadOrCreateCode() {
  std::string Code;
  if (LoadCode(Code)) return Code;
  return RegenerateCode();
}

std::string RegenerateCode() {
  std::string Code = GenerateCode();
  SaveCode(Code);
  return Code;
}

bool LoadEnabled() {
  uint32_t Value = 0;
  switch (ReadSettingValue(kAppName, kEnabledName, Value)) {
    case TSettingRead::srFound:
      return Value != 0;
    case TSettingRead::srMissing:
      return true;
    case TSettingRead::srInvalid:
      break;
  }
  throw ESettingsError(std::string(kEnabledName) + ": not a 32-bit integer");
}

void SaveEnabled(bool On) { WriteSettingValue(kAppName, kEnabledName, On ? 1 : 0); }

std::string AutostartCommand() {
  return QuoteCommandPath(ExecutablePath()) + " " + std::string(StartHiddenSwitch());
}

bool IsAutostartEnabled() { return AutostartEntryExists(kAutostartEntry); }

void SetAutostart(bool On) {
  if (On)
    WriteAutostartEntry(kAutostartEntry, AutostartCommand());
  else
    RemoveAutostartEntry(kAutostartEntry);
}

}  // namespace ostrel
