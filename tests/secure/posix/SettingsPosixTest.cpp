// The Linux side of the per-user state: the XDG folders, the master key of
// the data protection, the settings file and the autostart desktop entry.
// Every test process runs in a private home
// (tests/support/posix/PrivateHome.cpp).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.Error.h"
#include "platform/Platform.Library.h"
#include "platform/Platform.Storage.h"
#include "platform/posix/Platform.Xdg.h"
#include "secure/Agent.Pairing.h"
#include "secure/Agent.Settings.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

const std::string kValid = "7K3MQ9XBZ2HD";

TBytes Bytes(std::string_view Text) { return TBytes(Text.begin(), Text.end()); }

std::string Env(const char* Name) {
  const char* Value = getenv(Name);
  return Value ? Value : "";
}

// Sets (or with null removes) a variable for one scope.
class TScopedEnv {
public:
  TScopedEnv(const char* Name, const char* Value) : FName(Name) {
    if (const char* Old = getenv(Name)) FOld = Old;
    if (Value)
      setenv(Name, Value, 1);
    else
      unsetenv(Name);
  }
  ~TScopedEnv() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

private:
  const char* FName;
  std::optional<std::string> FOld;
};

std::optional<std::string> FileText(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

void PutText(const std::string& Path, std::string_view Text) {
  fs::create_directories(fs::path(Path).parent_path());
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File << Text;
  ASSERT_TRUE(File.good()) << Path;
}

// Permission bits, or -1 when the path does not exist (links not followed).
int ModeOf(const std::string& Path) {
  struct stat Info;
  return lstat(Path.c_str(), &Info) == 0 ? static_cast<int>(Info.st_mode & 07777) : -1;
}

std::string AppConfig() { return Env("XDG_CONFIG_HOME") + "/Ostrel Agent"; }
std::string KeyPath() { return AppConfig() + "/master.key"; }

TEST(SettingsPosix, DataFolderFollowsXdgRules) {
  const std::string Home = Env("HOME");
  struct TCase {
    std::optional<std::string> DataHome;
    std::optional<std::string> HomeValue;
    std::string Folder;  // empty: the executable's folder
  };
  const TCase Cases[] = {
      {Home + "/xdg/data", Home, Home + "/xdg/data/Ostrel Agent"},
      {std::nullopt, Home, Home + "/.local/share/Ostrel Agent"},
      // Relative and empty values are ignored, as the XDG rules say.
      {"xdg/data", Home, Home + "/.local/share/Ostrel Agent"},
      {"", Home, Home + "/.local/share/Ostrel Agent"},
      {std::nullopt, std::nullopt, ""},
      {"xdg/data", "home", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.DataHome.value_or("(unset)") + " / " + C.HomeValue.value_or("(unset)"));
    const TScopedEnv Data("XDG_DATA_HOME", C.DataHome ? C.DataHome->c_str() : nullptr);
    const TScopedEnv HomeVar("HOME", C.HomeValue ? C.HomeValue->c_str() : nullptr);
    if (C.Folder.empty()) {
      EXPECT_EQ(DataFolder(), ExecutableFolder());
      EXPECT_EQ(CodeFilePath(), ExecutableFolder() + "code.bin");
    } else {
      EXPECT_EQ(DataFolder(), C.Folder);
      EXPECT_EQ(CodeFilePath(), C.Folder + "/code.bin");
      // Created with its missing parents, private as the XDG rules ask.
      EXPECT_TRUE(fs::is_directory(C.Folder));
      EXPECT_EQ(ModeOf(C.Folder), 0700);
    }
  }
}

TEST(SettingsPosix, KeyAndCodeFilesArePrivate) {
  SaveCode(kValid);
  const std::string Key = KeyPath();
  struct stat Info;
  ASSERT_EQ(lstat(Key.c_str(), &Info), 0);
  EXPECT_TRUE(S_ISREG(Info.st_mode));
  EXPECT_EQ(Info.st_mode & 07777, 0600u);
  EXPECT_EQ(Info.st_size, 32);
  EXPECT_EQ(Info.st_uid, geteuid());
  EXPECT_EQ(ModeOf(AppConfig()), 0700);
  EXPECT_EQ(ModeOf(DataFolder()), 0700);
  EXPECT_EQ(ModeOf(CodeFilePath()), 0600);
  // A versioned blob: version, nonce, 12 encrypted bytes, tag.
  const auto Blob = FileText(CodeFilePath());
  ASSERT_TRUE(Blob);
  EXPECT_EQ(Blob->size(), 1u + 12 + 12 + 16);
  EXPECT_EQ((*Blob)[0], 1);
  // The key is made once and then only read.
  const auto KeyBytes = FileText(Key);
  SaveCode(kValid);
  EXPECT_EQ(FileText(Key), KeyBytes);
  // Only the key file and nothing half-made is left beside it.
  std::set<std::string> Names;
  for (const auto& Entry : fs::directory_iterator(AppConfig())) Names.insert(Entry.path().filename());
  EXPECT_EQ(Names, std::set<std::string>{"master.key"});
}

TEST(SettingsPosix, ProtectionIsBoundToKeyAndDescription) {
  const std::span<const uint8_t> Salt(reinterpret_cast<const uint8_t*>(PairingSalt.data()), PairingSalt.size());
  TBytes Plain;
  // Every byte of the blob is covered: version, nonce, ciphertext and tag.
  const TBytes Blob = ProtectBytes(Bytes(kValid));
  for (std::size_t At = 0; At < Blob.size(); ++At) {
    for (uint8_t Bit : {0x01, 0x80}) {
      TBytes Changed = Blob;
      Changed[At] ^= Bit;
      EXPECT_FALSE(UnprotectBytes(Changed, Plain)) << "byte " << At;
    }
  }
  EXPECT_FALSE(UnprotectBytes(ProtectData(kAppName, Bytes(kValid), "Another Agent", Salt), Plain));
  EXPECT_FALSE(UnprotectBytes(ProtectData("Another Agent", Bytes(kValid), kAppName, Salt), Plain))
      << "another application's key";

  // Another user: the same file names under another master key.
  SaveCode(kValid);
  const auto OurKey = FileText(KeyPath());
  {
    const TScopedEnv OtherUser("XDG_CONFIG_HOME", (Env("HOME") + "/other-user").c_str());
    SaveCode("W4RZ7TQ8M2KC");
  }
  const auto Foreign = FileText(CodeFilePath());
  std::string Code;
  EXPECT_FALSE(LoadCode(Code));
  EXPECT_EQ(Code, "");
  Code = LoadOrCreateCode();
  EXPECT_NE(Code, "W4RZ7TQ8M2KC");
  EXPECT_NE(FileText(CodeFilePath()), Foreign);
  EXPECT_EQ(FileText(KeyPath()), OurKey) << "our own key stays";
}

// A key file that may be known to others or is damaged is never used: the
// code under it counts as lost, and the next save makes a new key.
TEST(SettingsPosix, UnusableKeyIsReplaced) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Spoil;
  };
  std::vector<TCase> Cases = {
      {"readable by the group", [](const std::string& Key) { ASSERT_EQ(chmod(Key.c_str(), 0640), 0); }},
      {"readable by others", [](const std::string& Key) { ASSERT_EQ(chmod(Key.c_str(), 0604), 0); }},
      {"31 bytes", [](const std::string& Key) { ASSERT_EQ(truncate(Key.c_str(), 31), 0); }},
      {"33 bytes", [](const std::string& Key) { std::ofstream(Key, std::ios::app) << 'x'; }},
      {"a link to the right key",
       [](const std::string& Key) {
         fs::rename(Key, Key + ".real");
         fs::create_symlink(Key + ".real", Key);
       }},
      {"a folder", [](const std::string& Key) {
         fs::remove(Key);
         fs::create_directory(Key);
         fs::create_directory(Key + "/inside");
       }},
  };
  if (geteuid() == 0)
    Cases.push_back({"another user's", [](const std::string& Key) { ASSERT_EQ(chown(Key.c_str(), 4321, 4321), 0); }});

  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::error_code Ignored;
    fs::remove_all(AppConfig(), Ignored);
    SaveCode(kValid);
    const std::string Key = KeyPath();
    C.Spoil(Key);

    std::string Code;
    EXPECT_FALSE(LoadCode(Code));
    if (fs::is_directory(Key)) {
      // Nothing can be put in its place: saving fails rather than guess.
      EXPECT_THROW(RegenerateCode(), ESystemError);
      continue;
    }
    Code = LoadOrCreateCode();
    EXPECT_NE(Code, kValid);
    EXPECT_FALSE(fs::is_symlink(Key));
    struct stat Info;
    ASSERT_EQ(lstat(Key.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0600u);
    EXPECT_EQ(Info.st_size, 32);
    EXPECT_EQ(Info.st_uid, geteuid());
    std::string Loaded;
    EXPECT_TRUE(LoadCode(Loaded));
    EXPECT_EQ(Loaded, Code);
  }
}

// Without $XDG_CONFIG_HOME and $HOME there is no place for the key, the
// settings or the autostart entry: nothing is written anywhere else.
TEST(SettingsPosix, NoUserFolders) {
  const TBytes Blob = ProtectBytes(Bytes(kValid));
  const TScopedEnv Config("XDG_CONFIG_HOME", nullptr);
  const TScopedEnv Data("XDG_DATA_HOME", nullptr);
  const TScopedEnv Home("HOME", nullptr);
  EXPECT_THROW(ProtectBytes(Bytes(kValid)), ESystemError);
  EXPECT_THROW(SaveCode(kValid), ESystemError);
  TBytes Plain;
  EXPECT_FALSE(UnprotectBytes(Blob, Plain));
  EXPECT_TRUE(LoadEnabled());
  SaveEnabled(false);
  EXPECT_TRUE(LoadEnabled());
  SetAutostart(true);
  EXPECT_FALSE(IsAutostartEnabled());
  EXPECT_FALSE(fs::exists(TempPathOf(CodeFilePath())));
}

TEST(SettingsPosix, EnabledSetting) {
  const std::string File = AppConfig() + "/settings";
  EXPECT_TRUE(LoadEnabled());
  EXPECT_FALSE(fs::exists(File));
  SaveEnabled(false);
  EXPECT_EQ(FileText(File), "Enabled=0\n");
  EXPECT_EQ(ModeOf(File), 0600);
  EXPECT_FALSE(LoadEnabled());
  SaveEnabled(true);
  EXPECT_EQ(FileText(File), "Enabled=1\n");
  EXPECT_TRUE(LoadEnabled());

  // Other lines survive a save; repeated ones collapse into one.
  PutText(File, "# mine\n[Main]\nOther=7\nEnabled=1\nEnabled = 1\n");
  SaveEnabled(false);
  EXPECT_EQ(FileText(File), "# mine\n[Main]\nOther=7\nEnabled=0\n");

  struct TCase {
    const char* Text;
    std::optional<bool> Enabled;  // nothing: LoadEnabled raises
  };
  const TCase Cases[] = {
      {"", true},
      {"Other=0\n# Enabled=0\n", true},
      {"Enabled=2\n", true},
      {"Enabled=0", false},
      {" Enabled = 0 \r\n", false},
      {"Enabled=1\nEnabled=0\n", false},
      {"Enabled=4294967295\n", true},
      {"Enabled=-2147483648\n", true},
      {"Enabled=00\n", false},
      {"Enabled=yes\n", std::nullopt},
      {"Enabled=\n", std::nullopt},
      {"Enabled=1.0\n", std::nullopt},
      {"Enabled=0x1\n", std::nullopt},
      {"Enabled=+1\n", std::nullopt},
      {"Enabled=1 0\n", std::nullopt},
      {"Enabled=4294967296\n", std::nullopt},
      {"Enabled=-2147483649\n", std::nullopt},
      {"Enabled=0\nEnabled=on\n", std::nullopt},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    PutText(File, C.Text);
    if (C.Enabled)
      EXPECT_EQ(LoadEnabled(), *C.Enabled);
    else
      EXPECT_THROW(LoadEnabled(), ESettingsError);
  }

  // A store that cannot be written is skipped without a word.
  fs::remove_all(AppConfig());
  PutText(AppConfig(), "not a folder");
  EXPECT_NO_THROW(SaveEnabled(false));
  EXPECT_TRUE(LoadEnabled());
}

TEST(SettingsPosix, AutostartDesktopEntry) {
  const std::string Exe = fs::read_symlink("/proc/self/exe");
  ASSERT_TRUE(Exe.ends_with("/test_secure")) << Exe;
  ASSERT_EQ(Exe.find_first_of("\"`$\\%\t\n"), std::string::npos) << "a build path that needs escapes";
  EXPECT_EQ(AutostartCommand(), "\"" + Exe + "\" --minimized");

  const std::string Folder = Env("XDG_CONFIG_HOME") + "/autostart";
  const std::string Entry = Folder + "/ostrel-agent.desktop";
  const std::string Expected =
      "[Desktop Entry]\nType=Application\nName=Ostrel Agent\nExec=\"" + Exe + "\" --minimized\n";
  EXPECT_FALSE(IsAutostartEnabled());
  SetAutostart(false);
  EXPECT_FALSE(fs::exists(Entry));

  SetAutostart(true);
  SetAutostart(true);
  EXPECT_TRUE(IsAutostartEnabled());
  EXPECT_EQ(FileText(Entry), Expected);
  std::set<std::string> Names;
  for (const auto& Item : fs::directory_iterator(Folder)) Names.insert(Item.path().filename());
  EXPECT_EQ(Names, std::set<std::string>{"ostrel-agent.desktop"});

  // Whatever the entry holds, it counts; switching on again repairs it.
  for (const char* Stale : {"", "[Desktop Entry]\nExec=/elsewhere/ostrel-agent\n"}) {
    PutText(Entry, Stale);
    EXPECT_TRUE(IsAutostartEnabled());
  }
  SetAutostart(true);
  EXPECT_EQ(FileText(Entry), Expected);

  SetAutostart(false);
  EXPECT_FALSE(fs::exists(Entry));
  EXPECT_FALSE(IsAutostartEnabled());
  EXPECT_NO_THROW(SetAutostart(false));

  // An autostart folder that cannot be made is skipped without a word.
  fs::remove_all(Folder);
  PutText(Folder, "not a folder");
  EXPECT_NO_THROW(SetAutostart(true));
  EXPECT_FALSE(IsAutostartEnabled());
}

// The Exec line as a desktop environment reads it: first the string escapes
// of the file (\\ \n \t), then the quoting of the command (\" \` \$ \\),
// and %% for a literal per cent.
TEST(SettingsPosix, DesktopEntryQuoting) {
  struct TCase {
    const char* Path;
    const char* Quoted;  // QuoteCommandPath
    const char* Exec;    // the Exec line in the file
  };
  const TCase Cases[] = {
      {"/opt/ostrel/agent", R"("/opt/ostrel/agent")", R"(Exec="/opt/ostrel/agent" --minimized)"},
      {"/opt/Ostrel Agent/agent", R"("/opt/Ostrel Agent/agent")", R"(Exec="/opt/Ostrel Agent/agent" --minimized)"},
      {R"(/x/"q"/a)", R"("/x/\"q\"/a")", R"(Exec="/x/\\"q\\"/a" --minimized)"},
      {"/x/$HOME/`id`", R"("/x/\$HOME/\`id\`")", R"(Exec="/x/\\$HOME/\\`id\\`" --minimized)"},
      {R"(/x/back\slash)", R"("/x/back\\slash")", R"(Exec="/x/back\\\\slash" --minimized)"},
      {"/x/100%/a", R"("/x/100%%/a")", R"(Exec="/x/100%%/a" --minimized)"},
      {"/x/a\tb\nc", "\"/x/a\tb\nc\"", R"(Exec="/x/a\tb\nc" --minimized)"},
      {"/x/'single' & (more);", R"("/x/'single' & (more);")", R"(Exec="/x/'single' & (more);" --minimized)"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(QuoteCommandPath(C.Path), C.Quoted);
    const std::string Text = DesktopEntryText("Ostrel Agent", QuoteCommandPath(C.Path) + " --minimized");
    EXPECT_EQ(Text, std::string("[Desktop Entry]\nType=Application\nName=Ostrel Agent\n") + C.Exec + "\n");
  }
  EXPECT_EQ(DesktopStringEscape(" lead and\\ tail "), "\\slead and\\\\ tail ");
}

}  // namespace
}  // namespace ostrel
