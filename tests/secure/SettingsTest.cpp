// The stored pairing code on both builds: the real data protection (DPAPI
// under Wine, the AES-GCM master key on Linux) and the real code file. On
// Linux every test runs with a private home
// (tests/support/posix/PrivateHome.cpp); under Wine the code file is the
// prefix's, so only one test here touches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/Platform.Library.h"
#include "platform/Platform.Storage.h"
#include "secure/Agent.Pairing.h"
#include "secure/Agent.Settings.h"
#include "tests/secure/CodeWriter.h"
#include "tests/support/ChildProcess.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

TBytes Bytes(std::string_view Text) { return TBytes(Text.begin(), Text.end()); }

fs::path FsPath(const std::string& Utf8) { return fs::path(std::u8string(Utf8.begin(), Utf8.end())); }

std::optional<TBytes> FileBytes(const std::string& Path) {
  if (!fs::exists(FsPath(Path))) return std::nullopt;
  std::ifstream File(FsPath(Path), std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

void PutFile(const std::string& Path, const TBytes& Data) {
  std::ofstream File(FsPath(Path), std::ios::binary | std::ios::trunc);
  File.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  ASSERT_TRUE(File.good()) << Path;
}

void RemoveFile(const std::string& Path) {
  std::error_code Ignored;
  fs::remove(FsPath(Path), Ignored);
}

// A protected text whose blob is as close to Limit as the protection allows:
// the largest blob of at most Limit bytes, or the smallest above it. The text
// is the code padded with blanks, which NormalizeCode drops again. On Linux
// the blob sizes step by one byte, so these are Limit and Limit + 1; DPAPI
// encrypts in blocks of 16 bytes.
TBytes BlobNear(std::string_view Code, std::size_t Limit, bool Above) {
  const std::size_t Overhead = ProtectBytes(Bytes(Code)).size() - Code.size();
  std::size_t Pad = Limit - Overhead - Code.size();
  for (int Step = 0; Step < 64; ++Step, Above ? ++Pad : --Pad) {
    TBytes Blob = ProtectBytes(Bytes(std::string(Code) + std::string(Pad, ' ')));
    if (Above ? Blob.size() > Limit : Blob.size() <= Limit) return Blob;
  }
  ADD_FAILURE() << "no blob near " << Limit << " bytes";
  return {};
}

// A copy of Blob with the byte at At changed.
TBytes Flipped(TBytes Blob, std::size_t At) {
  Blob[At] ^= 0x01;
  return Blob;
}

TEST(Settings, ProtectBytesIsBoundToUserAndEntropy) {
  const TBytes Plain = Bytes("7K3MQ9XBZ2HD");
  const TBytes Blob = ProtectBytes(Plain);
  EXPECT_EQ(std::search(Blob.begin(), Blob.end(), Plain.begin(), Plain.end()), Blob.end()) << "plain text in blob";
  TBytes Back = Bytes("stale");
  ASSERT_TRUE(UnprotectBytes(Blob, Back));
  EXPECT_EQ(Back, Plain);
  EXPECT_NE(ProtectBytes(Plain), Blob) << "protection must be randomised";

  // A changed byte, a cut and nothing at all fail, and leave no bytes. (Wine's
  // DPAPI checks the encrypted part and the signature of its blob but not
  // every header field, so the changed bytes are the first one and two in
  // the encrypted tail; on Linux every byte counts, SettingsPosixTest.)
  std::vector<TBytes> Broken = {Flipped(Blob, 0), Flipped(Blob, Blob.size() * 3 / 4), Flipped(Blob, Blob.size() - 1)};
  Broken.emplace_back(Blob.begin(), Blob.end() - 1);
  Broken.emplace_back();
  // The same user, but other entropy.
  Broken.push_back(ProtectData(kAppName, Plain, kAppName, Bytes("quartz-relay-v8")));
  for (std::size_t I = 0; I < Broken.size(); ++I) {
    Back = Bytes("stale");
    EXPECT_FALSE(UnprotectBytes(Broken[I], Back)) << "case " << I;
    EXPECT_TRUE(Back.empty()) << "case " << I;
  }

  // Sizes from nothing to what the code file may hold.
  for (std::size_t Size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}}) {
    const TBytes Large(Size, 0xA5);
    ASSERT_TRUE(UnprotectBytes(ProtectBytes(Large), Back)) << Size;
    EXPECT_EQ(Back, Large);
  }
}

// Every rule of LoadOrCreateCode for what "code.bin" may hold, in one test
// because under Wine the file is shared by all tests of the prefix.
TEST(Settings, CodeFileOutcomes) {
  const std::string Path = CodeFilePath();
  const std::string Temp = TempPathOf(Path);
  const std::string Valid = "7K3MQ9XBZ2HD";
  const std::string Other = "W4RZ7TQ8M2KC";

  struct TCase {
    const char* Name;
    std::optional<TBytes> File;      // nothing: no code file
    std::optional<TBytes> Leftover;  // a temporary file of a dead writer
    const char* Kept;                // the code that must be used; null: a new one
  };
  std::vector<TCase> Cases = {
      {"no file", std::nullopt, std::nullopt, nullptr},
      {"0 bytes", TBytes{}, std::nullopt, nullptr},
      {"65536 bytes of noise", TBytes(65536, 0x5A), std::nullopt, nullptr},
      {"65537 bytes of noise", TBytes(65537, 0x5A), std::nullopt, nullptr},
      {"a valid blob", ProtectBytes(Bytes(Valid)), std::nullopt, Valid.c_str()},
      {"a typed form of the code", ProtectBytes(Bytes("7k3m-q9xb-z2hd")), std::nullopt, Valid.c_str()},
      {"a protected text that is no code", ProtectBytes(Bytes("7K3MQ9XBZ2HU")), std::nullopt, nullptr},
      {"a protected 11-character text", ProtectBytes(Bytes("7K3MQ9XBZ2H")), std::nullopt, nullptr},
      {"a protected byte above 0x7F", ProtectBytes(Bytes("7K3MQ9XBZ2H\xC4")), std::nullopt, nullptr},
      {"a protected empty text", ProtectBytes({}), std::nullopt, nullptr},
      {"a blob under other entropy", ProtectData(kAppName, Bytes(Valid), kAppName, Bytes("other")), std::nullopt,
       nullptr},
      {"a leftover beside a valid file", ProtectBytes(Bytes(Valid)), ProtectBytes(Bytes(Other)), Valid.c_str()},
      {"a leftover without a file", std::nullopt, ProtectBytes(Bytes(Other)), nullptr},
  };
  const TBytes Blob = ProtectBytes(Bytes(Valid));
  Cases.push_back({"a damaged blob", Flipped(Blob, Blob.size() * 3 / 4), std::nullopt, nullptr});
  // The size limit itself: a valid blob up to 65536 bytes is used, a valid
  // one above is not.
  Cases.push_back({"the largest valid blob allowed", BlobNear(Valid, kMaxCodeFileSize, false), std::nullopt,
                   Valid.c_str()});
  Cases.push_back({"the smallest valid blob too large", BlobNear(Valid, kMaxCodeFileSize, true), std::nullopt,
                   nullptr});

  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    RemoveFile(Path);
    RemoveFile(Temp);
    if (C.File) PutFile(Path, *C.File);
    if (C.Leftover) PutFile(Temp, *C.Leftover);

    std::string Loaded = "stale";
    EXPECT_EQ(LoadCode(Loaded), C.Kept != nullptr);
    EXPECT_EQ(Loaded, C.Kept ? C.Kept : "");
    EXPECT_FALSE(FileBytes(Temp)) << "the leftover must be cleaned up";

    const std::string Code = LoadOrCreateCode();
    std::string Normal;
    EXPECT_TRUE(NormalizeCode(Code, Normal) && Normal == Code) << Code;
    if (C.Kept) {
      EXPECT_EQ(Code, C.Kept);
      EXPECT_EQ(FileBytes(Path), C.File) << "a usable file must not be rewritten";
    } else {
      EXPECT_NE(Code, Other) << "a leftover is never used";
      EXPECT_NE(FileBytes(Path), C.File) << "the file must be replaced";
      EXPECT_TRUE(LoadCode(Loaded));
      EXPECT_EQ(Loaded, Code) << "the new code must be stored before it is returned";
    }
  }

  // A new code replaces a valid one at once; saving stores what is given.
  std::string Loaded;
  const std::string Before = LoadOrCreateCode();
  const std::string After = RegenerateCode();
  EXPECT_NE(After, Before);
  EXPECT_TRUE(LoadCode(Loaded));
  EXPECT_EQ(Loaded, After);
  SaveCode(Other);
  EXPECT_TRUE(LoadCode(Loaded));
  EXPECT_EQ(Loaded, Other);
  EXPECT_FALSE(FileBytes(Temp));

  RemoveFile(Path);
  RemoveFile(Temp);
}

// The code in a file that WriteFileAtomically wrote: the index of the writer
// code it holds.
uint64_t WrittenIndex(const std::string& Path) {
  const auto Blob = ReadSmallFile(Path, kMaxCodeFileSize);
  EXPECT_TRUE(Blob) << Path;
  TBytes Plain;
  if (!Blob || !UnprotectBytes(*Blob, Plain)) return ~uint64_t{0};
  uint64_t Index = ~uint64_t{0};
  EXPECT_TRUE(WriterIndex(std::string(Plain.begin(), Plain.end()), Index));
  return Index;
}

// A writer process killed at each step of its save, into a file of the
// test's own (under Wine the code file is the prefix's). Until the move the
// file holds the code from before, from then on the new one. While a writer
// is at work a second one fails rather than waits and the clean-up leaves its
// file alone; what a killed one leaves neither disturbs the next writer nor
// survives the clean-up.
TEST(Settings, KilledWriterLeavesOldOrNewCode) {
  const fs::path Folder = fs::temp_directory_path() / ("ostrel-writer-" + std::to_string(std::random_device()()));
  fs::create_directories(Folder);
  const std::string Path = (Folder / "code.bin").string();
  const std::string Temp = TempPathOf(Path);
  const std::string Initial = WriterCode(0);
  WriteFileAtomically(Path, ProtectBytes(Bytes(Initial)));

  struct TRound {
    const char* Step;
    bool Moved;    // the file was moved over the code file before the kill
    bool CleanUp;  // the leftover is cleaned up after the kill, not left to the next writer
  };
  const TRound Rounds[] = {
      {"opened", false, false}, {"written", false, false}, {"moved", true, false},   {"written", false, true},
      {"opened", false, false}, {"moved", true, false},    {"written", false, false},
  };
  uint64_t Stored = 0;
  for (std::size_t I = 0; I < std::size(Rounds); ++I) {
    const TRound& R = Rounds[I];
    SCOPED_TRACE(std::to_string(I) + ": killed at " + R.Step);
    const uint64_t Index = I + 1;
    TChildProcess Writer(ExecutableFolder() + OSTREL_CODE_WRITER, {std::to_string(Index), R.Step, Path});
    ASSERT_TRUE(Writer.Started());
    ASSERT_EQ(Writer.ReadLine(), "paused") << "the writer failed on its own";
    if (!R.Moved) {
      EXPECT_ANY_THROW(WriteFileAtomically(Path, ProtectBytes(Bytes(Initial)))) << "a second writer";
      RemoveLeftoverTemp(Path);
      EXPECT_TRUE(fs::exists(Temp)) << "the clean-up took the file of a writer at work";
    }
    ASSERT_TRUE(Writer.Kill());
    EXPECT_EQ(fs::exists(Temp), !R.Moved);
    if (R.CleanUp) {
      RemoveLeftoverTemp(Path);
      EXPECT_FALSE(fs::exists(Temp)) << "the clean-up must remove a dead writer's file";
    }
    if (R.Moved) Stored = Index;
    EXPECT_EQ(WrittenIndex(Path), Stored);
  }
  // Nor does the last one disturb a writer of this process.
  ASSERT_TRUE(fs::exists(Temp));
  WriteFileAtomically(Path, ProtectBytes(Bytes(Initial)));
  EXPECT_EQ(WrittenIndex(Path), 0u);
  EXPECT_FALSE(fs::exists(Temp));
  std::error_code Ignored;
  fs::remove_all(Folder, Ignored);
}

}  // namespace
}  // namespace ostrel
