#include "platform/Platform.Storage.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "platform/Platform.Crypto.h"
#include "platform/Platform.Error.h"
#include "platform/Platform.Library.h"
#include "platform/posix/Platform.Posix.h"
#include "platform/posix/Platform.Xdg.h"

// The data protection. A per-user master key of 32 random bytes lives in
// $XDG_CONFIG_HOME/<App>/master.key: a regular file of the user, mode 0600,
// in a folder of mode 0700. A blob is
//
//   version (1 byte, 1) | nonce (12 random bytes) | ciphertext | tag (16 bytes)
//
// with AES-256-GCM. The associated data bind the version, the description and
// the entropy: version | length of the description (4 bytes, big-endian) |
// description | entropy. A blob made under another key (another user, another
// machine, a key made afresh) or changed in any byte fails the tag check.
//
// A key file that is not a regular file of this user, is open to the group or
// to others, or is not 32 bytes long is never used: its secret may be known
// or it is damaged, so unprotecting fails, and the next protection replaces it
// with a new key (nothing readable is lost: no blob under it would unprotect).

namespace ostrel {
namespace {

constexpr uint8_t kBlobVersion = 1;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kBlobOverhead = 1 + kNonceSize + kTagSize;
constexpr std::size_t kMaxSettingsSize = 65536;
constexpr const char* kKeyFileName = "master.key";
constexpr const char* kSettingsFileName = "settings";

std::atomic<TWriteStepHook> GWriteStepHook{nullptr};

void AtWriteStep(TWriteStep Step) {
  if (const TWriteStepHook Hook = GWriteStepHook.load()) Hook(Step);
}

using TKey = std::array<uint8_t, kKeySize>;

// Overwrites a secret when it goes out of scope, on every path.
template <typename TBytes>
struct TWipeOnExit {
  TBytes& Bytes;
  ~TWipeOnExit() { SecureZero(Bytes.data(), Bytes.size()); }
};

[[noreturn]] void ThrowErrno(const char* What) {
  const int Error = errno;
  throw ESystemError(What, static_cast<uint32_t>(Error));
}

// OpenSSL's newest error on this thread, leaving the queue empty for the next
// user of OpenSSL on this thread.
[[noreturn]] void ThrowOpenSsl(const char* What) {
  const unsigned long Error = ERR_peek_last_error();
  ERR_clear_error();
  throw ESystemError(What, static_cast<uint32_t>(Error));
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default under $HOME; empty when neither is usable.
std::string XdgFolder(const char* Variable, const char* UnderHome) {
  const char* Value = std::getenv(Variable);
  if (Value && Value[0] == '/') return Value;
  const char* Home = std::getenv("HOME");
  if (Home && Home[0] == '/') return std::string(Home) + UnderHome;
  return {};
}

std::string ConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

// $XDG_CONFIG_HOME/<App>, empty when there is no configuration folder.
std::string AppConfigFolder(std::string_view App) {
  const std::string Folder = ConfigFolder();
  return Folder.empty() ? std::string() : Folder + "/" + std::string(App);
}

std::string FolderOf(const std::string& Path) {
  const std::size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

void WriteAll(int Fd, const uint8_t* Data, std::size_t Size) {
  while (Size > 0) {
    const ssize_t Written = write(Fd, Data, Size);
    if (Written < 0) {
      const int Error = errno;
      if (Error == EINTR) continue;
      throw ESystemError("write", static_cast<uint32_t>(Error));
    }
    Data += Written;
    Size -= static_cast<std::size_t>(Written);
  }
}

// Makes a rename or link in Folder durable. Best effort: some file systems
// refuse to sync a folder, which weakens durability across a power cut but
// never the all-or-nothing of the rename.
void SyncFolder(const std::string& Folder) {
  const TFd Handle(open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Handle) fsync(Handle.Get());
}

// The temporary file of WriteFileAtomically, opened and locked. The lock
// (flock, released when the descriptor closes, also when the process dies)
// marks a writer at work. After taking it, the name must still lead to the
// file we hold: a writer that held it before us may have moved it over the
// target meanwhile, and writing to that would change the target in place.
TFd OpenLockedTemp(const std::string& Temp) {
  for (int Attempt = 0;; ++Attempt) {
    // O_NOFOLLOW: never write through a link planted under our name;
    // O_NONBLOCK: a FIFO under that name must not hang us (regular files
    // ignore it).
    TFd File(open(Temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!File) ThrowErrno("open");
    struct stat Opened;
    if (fstat(File.Get(), &Opened) != 0) ThrowErrno("fstat");
    if (!S_ISREG(Opened.st_mode)) throw ESystemError("open", EINVAL);
    if (flock(File.Get(), LOCK_EX | LOCK_NB) != 0) ThrowErrno("flock");
    struct stat Named;
    if (lstat(Temp.c_str(), &Named) == 0 && SameFile(Opened, Named)) return File;
    if (Attempt == 3) throw ESystemError("open", EAGAIN);
  }
}

// ---- The master key ----

enum class TKeyState { ksOk, ksMissing, ksUnusable, ksFailed };

TKeyState ReadMasterKey(const std::string& Path, TKey& Key, int& Error) {
  const TFd File(open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!File) {
    Error = errno;
    if (Error == ENOENT) return TKeyState::ksMissing;
    // ELOOP: a link; EACCES: not ours to read. Neither is a key we made.
    if (Error == ELOOP || Error == EACCES) return TKeyState::ksUnusable;
    return TKeyState::ksFailed;
  }
  struct stat Info;
  if (fstat(File.Get(), &Info) != 0) {
    Error = errno;
    return TKeyState::ksFailed;
  }
  if (!S_ISREG(Info.st_mode) || Info.st_uid != geteuid() || (Info.st_mode & 077) != 0 ||
      Info.st_size != static_cast<off_t>(kKeySize))
    return TKeyState::ksUnusable;
  std::size_t Got = 0;
  while (Got < Key.size()) {
    const ssize_t Read = read(File.Get(), Key.data() + Got, Key.size() - Got);
    if (Read < 0) {
      Error = errno;
      if (Error == EINTR) continue;
      SecureZero(Key.data(), Key.size());
      return TKeyState::ksFailed;
    }
    if (Read == 0) break;
    Got += static_cast<std::size_t>(Read);
  }
  if (Got != Key.size()) {
    SecureZero(Key.data(), Key.size());
    return TKeyState::ksUnusable;  // it shrank under us
  }
  return TKeyState::ksOk;
}

// A new key goes to a file of its own name first (O_EXCL, so nothing that is
// already there is reused) and reaches "master.key" complete: linked when
// there was no key, so that a key made meanwhile by another process wins and
// is read instead; renamed over an unusable one.
void CreateMasterKey(const std::string& Folder, const std::string& Path, bool Replace, TKey& Key) {
  std::array<uint8_t, 8> Suffix;
  RandomBytes(Suffix.data(), Suffix.size());
  std::string Temp = Path + ".";
  for (uint8_t Byte : Suffix) {
    Temp += "0123456789abcdef"[Byte >> 4];
    Temp += "0123456789abcdef"[Byte & 15];
  }
  {
    const TFd File(open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!File) ThrowErrno("open");
    try {
      RandomBytes(Key.data(), Key.size());
      WriteAll(File.Get(), Key.data(), Key.size());
      if (fsync(File.Get()) != 0) ThrowErrno("fsync");
    } catch (...) {
      SecureZero(Key.data(), Key.size());
      unlink(Temp.c_str());
      throw;
    }
  }
  if (Replace) {
    if (rename(Temp.c_str(), Path.c_str()) != 0) {
      const int Error = errno;
      SecureZero(Key.data(), Key.size());
      unlink(Temp.c_str());
      throw ESystemError("rename", static_cast<uint32_t>(Error));
    }
  } else {
    const int Linked = link(Temp.c_str(), Path.c_str());
    const int Error = errno;
    unlink(Temp.c_str());
    if (Linked != 0) {
      SecureZero(Key.data(), Key.size());
      if (Error != EEXIST) throw ESystemError("link", static_cast<uint32_t>(Error));
      // Another process made the key first: use that one.
      int ReadError = 0;
      if (ReadMasterKey(Path, Key, ReadError) != TKeyState::ksOk) throw ESystemError("open", EEXIST);
      return;
    }
  }
  SyncFolder(Folder);
}

// The key for protecting: the stored one, else a new one.
void KeyForProtect(std::string_view App, TKey& Key) {
  const std::string Folder = AppConfigFolder(App);
  if (Folder.empty()) throw ESystemError("XDG_CONFIG_HOME", ENOENT);
  const std::string Path = Folder + "/" + kKeyFileName;
  int Error = 0;
  switch (ReadMasterKey(Path, Key, Error)) {
    case TKeyState::ksOk:
      return;
    case TKeyState::ksFailed:
      throw ESystemError("open", static_cast<uint32_t>(Error));
    case TKeyState::ksMissing:
      CreateFolderTree(Folder);  // a failure shows in the next step
      CreateMasterKey(Folder, Path, false, Key);
      return;
    case TKeyState::ksUnusable:
      CreateMasterKey(Folder, Path, true, Key);
      return;
  }
}

struct TCipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* Ctx) const noexcept { EVP_CIPHER_CTX_free(Ctx); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxDeleter>;

std::vector<uint8_t> AssociatedData(std::string_view Description, std::span<const uint8_t> Entropy) {
  std::vector<uint8_t> Data;
  Data.reserve(5 + Description.size() + Entropy.size());
  Data.push_back(kBlobVersion);
  const uint32_t Length = static_cast<uint32_t>(Description.size());
  for (int Shift = 24; Shift >= 0; Shift -= 8) Data.push_back(static_cast<uint8_t>(Length >> Shift));
  Data.insert(Data.end(), Description.begin(), Description.end());
  Data.insert(Data.end(), Entropy.begin(), Entropy.end());
  return Data;
}

}  // namespace

// ---- Folders and the running program ----

std::string LocalDataFolder() { return WithTrailingSeparator(XdgFolder("XDG_DATA_HOME", "/.local/share")); }

std::string WithTrailingSeparator(const std::string& Path) {
  if (Path.empty() || Path.back() == '/') return Path;
  return Path + "/";
}

std::vector<std::string> PackageDataFolders(const std::string& Package) {
  std::vector<std::string> Folders;
  if (const std::string Program = ExecutableFolder(); !Program.empty()) Folders.push_back(Program);
  Folders.push_back("/usr/share/" + Package + "/");
  return Folders;
}

bool CreateFolderTree(const std::string& Path) {
  // Every parent in turn; the ones that exist already just fail with EEXIST.
  for (std::size_t Slash = Path.find('/', 1); Slash != std::string::npos; Slash = Path.find('/', Slash + 1))
    mkdir(Path.substr(0, Slash).c_str(), 0700);
  mkdir(Path.c_str(), 0700);
  struct stat Info;
  return stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

// ---- Whole files ----

void WriteFileAtomically(const std::string& Path, std::span<const uint8_t> Data) {
  const std::string Temp = TempPathOf(Path);
  const TFd File = OpenLockedTemp(Temp);
  AtWriteStep(TWriteStep::wsOpened);
  // The file is ours now (a leftover of a dead writer is simply reused); it
  // goes again if anything fails, while we still hold the lock.
  try {
    if (ftruncate(File.Get(), 0) != 0) ThrowErrno("ftruncate");
    if (fchmod(File.Get(), 0600) != 0) ThrowErrno("fchmod");
    WriteAll(File.Get(), Data.data(), Data.size());
    if (fsync(File.Get()) != 0) ThrowErrno("fsync");
    AtWriteStep(TWriteStep::wsWritten);
    if (rename(Temp.c_str(), Path.c_str()) != 0) ThrowErrno("rename");
  } catch (...) {
    unlink(Temp.c_str());
    throw;
  }
  AtWriteStep(TWriteStep::wsMoved);
  SyncFolder(FolderOf(Path));
}

void SetWriteStepHook(TWriteStepHook Hook) { GWriteStepHook = Hook; }

void RemoveLeftoverTemp(const std::string& Path) {
  const std::string Temp = TempPathOf(Path);
  const TFd File(open(Temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!File) return;
  // A writer at work holds the lock; a dead one no longer does.
  if (flock(File.Get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat Opened, Named;
  if (fstat(File.Get(), &Opened) == 0 && lstat(Temp.c_str(), &Named) == 0 && SameFile(Opened, Named))
    unlink(Temp.c_str());
}

std::optional<std::vector<uint8_t>> ReadSmallFile(const std::string& Path, std::size_t MaxSize) {
  const TFd File(open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!File) return std::nullopt;
  struct stat Info;
  if (fstat(File.Get(), &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_size < 0 ||
      static_cast<uint64_t>(Info.st_size) > MaxSize)
    return std::nullopt;
  std::vector<uint8_t> Data(static_cast<std::size_t>(Info.st_size));
  std::size_t Got = 0;
  while (Got < Data.size()) {
    const ssize_t Read = read(File.Get(), Data.data() + Got, Data.size() - Got);
    if (Read < 0) {
      const int Error = errno;
      if (Error == EINTR) continue;
      return std::nullopt;
    }
    if (Read == 0) break;
    Got += static_cast<std::size_t>(Read);
  }
  Data.resize(Got);
  return Data;
}

// ---- Data protection ----

std::vector<uint8_t> ProtectData(std::string_view App, std::span<const uint8_t> Plain, std::string_view Description,
                                 std::span<const uint8_t> Entropy) {
  if (Plain.size() > INT_MAX - kBlobOverhead) throw ESystemError("ProtectData", EOVERFLOW);
  TKey Key;
  const TWipeOnExit<TKey> WipeKey{Key};
  KeyForProtect(App, Key);

  std::vector<uint8_t> Blob(kBlobOverhead + Plain.size());
  Blob[0] = kBlobVersion;
  uint8_t* const Nonce = Blob.data() + 1;
  uint8_t* const Cipher = Nonce + kNonceSize;
  uint8_t* const Tag = Cipher + Plain.size();
  // A random 96-bit nonce: a key protects a handful of blobs in its life,
  // far below the 2^32 after which random nonces may repeat.
  RandomBytes(Nonce, kNonceSize);
  const std::vector<uint8_t> Aad = AssociatedData(Description, Entropy);

  StartLibcryptoWithoutConfig();
  const TCipherCtx Ctx(EVP_CIPHER_CTX_new());
  if (!Ctx) ThrowOpenSsl("EVP_CIPHER_CTX_new");
  int Length = 0;
  if (EVP_EncryptInit_ex(Ctx.get(), EVP_aes_256_gcm(), nullptr, Key.data(), Nonce) != 1)
    ThrowOpenSsl("EVP_EncryptInit_ex");
  if (EVP_EncryptUpdate(Ctx.get(), nullptr, &Length, Aad.data(), static_cast<int>(Aad.size())) != 1)
    ThrowOpenSsl("EVP_EncryptUpdate");
  int Written = 0;
  if (!Plain.empty()) {
    if (EVP_EncryptUpdate(Ctx.get(), Cipher, &Length, Plain.data(), static_cast<int>(Plain.size())) != 1)
      ThrowOpenSsl("EVP_EncryptUpdate");
    Written = Length;
  }
  if (EVP_EncryptFinal_ex(Ctx.get(), Cipher + Written, &Length) != 1) ThrowOpenSsl("EVP_EncryptFinal_ex");
  Written += Length;
  // GCM is a stream mode: the ciphertext is as long as the plain text.
  if (static_cast<std::size_t>(Written) != Plain.size()) throw ESystemError("EVP_EncryptFinal_ex", EPROTO);
  if (EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), Tag) != 1)
    ThrowOpenSsl("EVP_CIPHER_CTX_ctrl");
  return Blob;
}

bool UnprotectData(std::string_view App, std::span<const uint8_t> Blob, std::string_view Description,
                   std::span<const uint8_t> Entropy, std::vector<uint8_t>& Plain) {
  Plain.clear();
  if (Blob.size() < kBlobOverhead || Blob.size() > INT_MAX || Blob[0] != kBlobVersion) return false;
  const std::string Folder = AppConfigFolder(App);
  if (Folder.empty()) return false;
  TKey Key;
  const TWipeOnExit<TKey> WipeKey{Key};
  int Error = 0;
  if (ReadMasterKey(Folder + "/" + kKeyFileName, Key, Error) != TKeyState::ksOk) return false;

  const uint8_t* const Nonce = Blob.data() + 1;
  const uint8_t* const Cipher = Nonce + kNonceSize;
  const std::size_t CipherSize = Blob.size() - kBlobOverhead;
  std::array<uint8_t, kTagSize> Tag;
  std::copy_n(Cipher + CipherSize, kTagSize, Tag.begin());
  const std::vector<uint8_t> Aad = AssociatedData(Description, Entropy);

  StartLibcryptoWithoutConfig();
  const TCipherCtx Ctx(EVP_CIPHER_CTX_new());
  std::vector<uint8_t> Output(CipherSize);
  int Length = 0;
  int Written = 0;
  bool Ok = Ctx && EVP_DecryptInit_ex(Ctx.get(), EVP_aes_256_gcm(), nullptr, Key.data(), Nonce) == 1 &&
            EVP_DecryptUpdate(Ctx.get(), nullptr, &Length, Aad.data(), static_cast<int>(Aad.size())) == 1;
  if (Ok && CipherSize > 0) {
    Ok = EVP_DecryptUpdate(Ctx.get(), Output.data(), &Length, Cipher, static_cast<int>(CipherSize)) == 1;
    Written = Length;
  }
  Ok = Ok && EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), Tag.data()) == 1 &&
       EVP_DecryptFinal_ex(Ctx.get(), Output.data() + Written, &Length) == 1 &&
       static_cast<std::size_t>(Written + Length) == CipherSize;
  ERR_clear_error();
  if (!Ok) {
    // Without a matching tag the output is unauthenticated: never hand it out.
    if (!Output.empty()) SecureZero(Output.data(), Output.size());
    return false;
  }
  Plain = std::move(Output);
  return true;
}

// ---- Integer settings ----

TSettingRead ReadSettingValue(std::string_view App, std::string_view Name, uint32_t& Value) {
  const std::string Folder = AppConfigFolder(App);
  if (Folder.empty()) return TSettingRead::srMissing;
  const auto Data = ReadSmallFile(Folder + "/" + kSettingsFileName, kMaxSettingsSize);
  if (!Data) return TSettingRead::srMissing;
  return FindSettingValue(std::string_view(reinterpret_cast<const char*>(Data->data()), Data->size()), Name, Value);
}

void WriteSettingValue(std::string_view App, std::string_view Name, uint32_t Value) {
  try {
    const std::string Folder = AppConfigFolder(App);
    if (Folder.empty() || !CreateFolderTree(Folder)) return;
    const std::string Path = Folder + "/" + kSettingsFileName;
    std::string Text;
    if (const auto Data = ReadSmallFile(Path, kMaxSettingsSize)) Text.assign(Data->begin(), Data->end());
    const std::string Updated = ReplaceSettingValue(Text, Name, Value);
    WriteFileAtomically(Path, std::span(reinterpret_cast<const uint8_t*>(Updated.data()), Updated.size()));
  } catch (...) {
    // Settings are written silently: the user is not told.
  }
}

// ---- Login autostart ----

namespace {

std::string AutostartFolder() {
  const std::string Folder = ConfigFolder();
  return Folder.empty() ? std::string() : Folder + "/autostart";
}

}  // namespace

std::string QuoteCommandPath(std::string_view Path) { return DesktopExecQuote(Path); }

std::string_view StartHiddenSwitch() { return "--minimized"; }

bool AutostartEntryExists(const TAutostartEntry& Entry) {
  const std::string Folder = AutostartFolder();
  if (Folder.empty()) return false;
  struct stat Info;
  return lstat((Folder + "/" + std::string(Entry.FId) + ".desktop").c_str(), &Info) == 0;
}

void WriteAutostartEntry(const TAutostartEntry& Entry, const std::string& Command) {
  try {
    const std::string Folder = AutostartFolder();
    if (Folder.empty() || !CreateFolderTree(Folder)) return;
    const std::string Text = DesktopEntryText(Entry.FTitle, Command);
    WriteFileAtomically(Folder + "/" + std::string(Entry.FId) + ".desktop",
                        std::span(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
  } catch (...) {
    // Silent, as the autostart switch is.
  }
}

void RemoveAutostartEntry(const TAutostartEntry& Entry) {
  const std::string Folder = AutostartFolder();
  if (Folder.empty()) return;
  const std::string Path = Folder + "/" + std::string(Entry.FId) + ".desktop";
  unlink(Path.c_str());
  // A write that died halfway would otherwise stay behind for good.
  RemoveLeftoverTemp(Path);
}

}  // namespace ostrel
