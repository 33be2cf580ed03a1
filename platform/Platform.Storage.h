#pragma once
// Per-user persistent state: the folders it lives in, small files replaced
// atomically, user-bound data protection, integer settings and the login
// autostart entry.
//
// Windows: SHGetFolderPathW, CreateFileW / FlushFileBuffers / MoveFileExW,
// CryptProtectData / CryptUnprotectData, the registry under HKEY_CURRENT_USER
// ("Software\<application>" and the Run key).
// Linux: the XDG base folders, open / fsync / rename, AES-256-GCM under a
// per-user master key, a settings file and an XDG autostart desktop entry.
//
// Texts and paths are UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// ---- Folders and the running program ----

// The user's local application data folder with a trailing separator; empty
// when the system cannot name it.
// Windows: SHGetFolderPathW(CSIDL_LOCAL_APPDATA) into 261 characters.
// Linux: $XDG_DATA_HOME, else $HOME/.local/share (relative values do not
// count, as the XDG rules say).
std::string LocalDataFolder();

// Path with one trailing separator ('\' on Windows, '/' on Linux) unless it
// already ends in one. An empty path stays empty.
std::string WithTrailingSeparator(const std::string& Path);

// The folders, with trailing separators and in the order to look, where a
// data file that a system package provides may be found: the folder of the
// running program first (a file put there wins); then, on Linux only,
// /usr/share/<Package>/, where Debian's packages put theirs. Windows has no
// such place: only the program's folder.
std::vector<std::string> PackageDataFolders(const std::string& Package);

// Creates the folder and any missing parents. Linux creates them with mode
// 0700, as the XDG rules ask for per-user folders. False when the folder does
// not exist afterwards; never raises.
bool CreateFolderTree(const std::string& Path);

// ---- Whole files ----

// Replaces the file at Path with Data so that, whatever stops the writer
// (a crash, a kill, a power cut), Path holds either its old contents or all
// of Data. Data goes to TempPathOf(Path) in the same folder, is flushed to
// the disk and then moved over Path.
// Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
// Linux: rename, then an fsync of the folder; the file gets mode 0600.
// While one writer is at work, a second one on the same path fails rather
// than waits. Raises ESystemError naming the failed call; the temporary file
// is removed again on failure.
void WriteFileAtomically(const std::string& Path, std::span<const uint8_t> Data);

// The temporary file that WriteFileAtomically writes before it moves it over
// Path.
inline std::string TempPathOf(const std::string& Path) { return Path + ".tmp"; }

// The points of WriteFileAtomically between which a writer may die: the
// temporary file opened (and held against other writers), Data in it and
// flushed, the file moved over Path (Linux: before the folder's fsync).
enum class TWriteStep { wsOpened, wsWritten, wsMoved };
using TWriteStepHook = void (*)(TWriteStep Step);
// For tests of writers that die halfway: Hook is called at each step of every
// WriteFileAtomically of this process, on the writing thread. The agent sets
// none.
void SetWriteStepHook(TWriteStepHook Hook);

// Deletes the temporary file of a writer that stopped halfway (crashed or
// killed), unless a writer is still working on it. Never raises.
void RemoveLeftoverTemp(const std::string& Path);

// The whole contents of the file at Path when it is a regular file of at most
// MaxSize bytes. Nothing when it is missing, cannot be opened or read, or is
// larger. Others may read but not write it meanwhile (Windows: the share mode;
// Linux has no such lock, but WriteFileAtomically never writes a file in
// place). Never raises, bad_alloc aside.
std::optional<std::vector<uint8_t>> ReadSmallFile(const std::string& Path, std::size_t MaxSize);

// ---- Data protection bound to the current user ----

// An opaque blob from which only the same user gets Plain back, bound to the
// Description and Entropy given here: unprotecting with other ones fails.
// Windows: CryptProtectData with the description, the entropy and
// CRYPTPROTECT_UI_FORBIDDEN (1); no machine-wide flag. App is not used.
// Linux: AES-256-GCM under the master key of App and the user, kept in
// $XDG_CONFIG_HOME/<App>/master.key and created on first use (the POSIX
// backend's source describes the key file and the blob).
// Raises ESystemError.
std::vector<uint8_t> ProtectData(std::string_view App, std::span<const uint8_t> Plain,
                                 std::string_view Description, std::span<const uint8_t> Entropy);

// Plain from a blob of ProtectData: true and the bytes, or false (and Plain
// empty) when the blob is not this user's, damaged, or was protected with
// another description or entropy. The caller wipes Plain after use. Never
// raises, bad_alloc aside. (Windows checks the description through the
// blob's own integrity check only.)
bool UnprotectData(std::string_view App, std::span<const uint8_t> Blob, std::string_view Description,
                   std::span<const uint8_t> Entropy, std::vector<uint8_t>& Plain);

// ---- Integer settings ----

enum class TSettingRead {
  srFound,    // Value holds the stored number
  srMissing,  // no store, no access, or no such value
  srInvalid,  // a value exists but is not a 32-bit integer, or cannot be read
};

// The setting Name of the application App.
// Windows: HKEY_CURRENT_USER "Software\<App>", value Name of type REG_DWORD,
// key opened with KEY_READ. Another type or size is srInvalid.
// Linux: the line "Name=<decimal>" of $XDG_CONFIG_HOME/<App>/settings (the
// last one wins; blanks around the parts are allowed); a number outside
// -2147483648..4294967295 or no number at all is srInvalid.
// Never raises, bad_alloc aside.
TSettingRead ReadSettingValue(std::string_view App, std::string_view Name, uint32_t& Value);

// Stores the setting, creating the key or file as needed (Windows: KEY_WRITE,
// REG_DWORD; Linux: the settings file rewritten atomically with its other
// lines kept). Silent when the store cannot be opened, created or written.
void WriteSettingValue(std::string_view App, std::string_view Name, uint32_t Value);

// ---- Login autostart ----

// One program's entry in the platform's login autostart.
// Windows: the value FTitle in HKEY_CURRENT_USER
// "Software\Microsoft\Windows\CurrentVersion\Run".
// Linux: $XDG_CONFIG_HOME/autostart/<FId>.desktop, named FTitle.
struct TAutostartEntry {
  std::string_view FTitle;
  std::string_view FId;
};

// Path quoted as the autostart entry's command line wants it: always in
// double quotes. Windows: nothing else (a Windows path holds no double
// quote). Linux: inside the quotes '"', '`', '$' and '\' get a backslash
// and '%' is doubled, as the Desktop Entry rules for Exec ask.
std::string QuoteCommandPath(std::string_view Path);

// The switch that the autostart entry's command line passes to start the
// program in the tray. Windows: "/minimized", in the style of the Run key.
// Linux: "--minimized".
std::string_view StartHiddenSwitch();

// True when the entry exists, whatever it holds. False when it is missing or
// the place it lives in cannot be opened.
bool AutostartEntryExists(const TAutostartEntry& Entry);

// Creates or replaces the entry so that it runs Command at login. Silent on
// failure.
void WriteAutostartEntry(const TAutostartEntry& Entry, const std::string& Command);

// Removes the entry if it exists. Silent on failure.
void RemoveAutostartEntry(const TAutostartEntry& Entry);

}  // namespace ostrel
