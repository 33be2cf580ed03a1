#pragma once
// The agent's per-user state: the protected pairing code in "code.bin", the
// "Enabled" switch and the login autostart entry. Nothing is cached; every
// call reads or writes the store. Called from the window's thread only.
//
// Where it lives:
//   Windows: %LOCALAPPDATA%\Ostrel Agent\code.bin; HKCU "Software\Ostrel Agent"
//            value "Enabled"; HKCU Run key value "Ostrel Agent".
//   Linux:   $XDG_DATA_HOME/Ostrel Agent/code.bin (protected under the master
//            key $XDG_CONFIG_HOME/Ostrel Agent/master.key); "Enabled" in
//            $XDG_CONFIG_HOME/Ostrel Agent/settings; autostart as
//            $XDG_CONFIG_HOME/autostart/ostrel-agent.desktop.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The name of the agent's folders, registry key and autostart entry, and the
// description of its protected data.
inline constexpr std::string_view kAppName = "Ostrel Agent";
// A code file is considered only when it has from 1 to this many bytes.
inline constexpr std::size_t kMaxCodeFileSize = 65536;

// A stored setting that exists but cannot be read as a 32-bit integer.
class ESettingsError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// ---- The pairing code ----

// The per-user local data folder + "Ostrel Agent" (no trailing separator),
// or the running executable's folder (with one) when the system names no
// data folder. The folder is created with its parents; failures are ignored
// here and show when the code file is written.
std::string DataFolder();

// DataFolder + "code.bin".
std::string CodeFilePath();

// The data protection of the stored code, bound to the current user, with
// the description "Ostrel Agent" and the entropy PairingSalt.
// ProtectBytes raises ESystemError. UnprotectBytes never raises: false (and
// Bytes empty) for a blob of another user or machine, or a damaged one. The
// caller wipes Bytes after use.
std::vector<uint8_t> ProtectBytes(std::span<const uint8_t> Bytes);
bool UnprotectBytes(std::span<const uint8_t> Blob, std::vector<uint8_t>& Bytes);

// Stores the 12 ASCII characters of Code, protected, in the code file. The
// file is replaced atomically: a crash or power cut meanwhile leaves the old
// code or the new one, never a damaged file. Raises ESystemError (protection
// or file errors).
void SaveCode(std::string_view Code);

// True and the stored, validated code; false and an empty Code when there is
// no usable one (missing, 0 or more than kMaxCodeFileSize bytes, unreadable,
// not unprotectable, not a valid code). Never raises.
bool LoadCode(std::string& Code);

// The stored code, else a new one that is stored before it is returned.
// Raises what RegenerateCode raises.
std::string LoadOrCreateCode();

// A new code, stored before it is returned. Raises what GenerateCode or
// SaveCode raise.
std::string RegenerateCode();

// ---- Settings and autostart ----

// The "Enabled" switch: true when it is missing or cannot be opened, else
// whether it is non-zero. Raises ESettingsError when the value exists but is
// not a 32-bit integer (Windows: not REG_DWORD).
bool LoadEnabled();

// Stores "Enabled" as 1 or 0. Silent when the store cannot be written.
void SaveEnabled(bool On);

// The running executable's full path in double quotes, a blank and the
// switch that starts it in the tray ("/minimized" on Windows, "--minimized"
// on Linux). (On Linux the quoting follows the desktop entry rules, so a
// path with '"', '`', '$', '\' or '%' carries their escapes.)
std::string AutostartCommand();

// True when the autostart entry exists, whatever it holds.
bool IsAutostartEnabled();

// On: the entry is written with AutostartCommand, replacing older contents.
// Off: the entry is removed if it exists. Silent on failure.
void SetAutostart(bool On);

}  // namespace ostrel
