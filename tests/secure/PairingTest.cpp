#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "secure/Agent.Pairing.h"

namespace ostrel {
namespace {

TEST(Pairing, NormalizeCode) {
  struct TCase {
    const char* Text;
    const char* Code;  // null: invalid
  };
  const TCase Cases[] = {
      {"7K3MQ9XBZ2HD", "7K3MQ9XBZ2HD"},
      {"7k3m-q9xb-z2hd", "7K3MQ9XBZ2HD"},
      // Look-alikes in either case, and nothing else but digits and separators.
      {"IiLl-Oo23-4567", "111100234567"},
      {"oOoO iIlL 0000", "000011110000"},
      // Separators at the ends, in runs and mixed.
      {"  7K3M__Q9XB--Z2HD ", "7K3MQ9XBZ2HD"},
      {"-_ 7-K-3-M Q_9_X_B Z2HD_- ", "7K3MQ9XBZ2HD"},
      // "U" is not a symbol, whatever its case.
      {"7K3MQ9XBZ2HU", nullptr},
      {"u7K3MQ9XBZ2H", nullptr},
      // Other symbols survive the clean-up and then fail.
      {"7K3MQ9XBZ2H!", nullptr},
      {"7K3M.Q9XB.Z2HD", nullptr},
      {"7K3M\tQ9XBZ2HD", nullptr},
      {"7K3MQ9XBZ2H", nullptr},
      {"7K3MQ9XBZ2HDA", nullptr},
      {"7K3M-Q9XB-Z2H", nullptr},
      {"", nullptr},
      {"----", nullptr},
      // Non-ASCII: an umlaut, and a dotless i that a Unicode-aware upper-casing
      // would turn into "I" and so into "1".
      {"7K3MQ9XBZ2H\xC3\x84", nullptr},
      {"7K3MQ9XBZ2H\xC4\xB1", nullptr},
      {"7K3MQ9XBZ2\xC3\xA4", nullptr},
  };
  for (const TCase& C : Cases) {
    std::string Code = "stale";
    const bool Valid = NormalizeCode(C.Text, Code);
    EXPECT_EQ(Valid, C.Code != nullptr) << C.Text;
    EXPECT_EQ(Code, C.Code ? C.Code : "") << C.Text;
  }
}

TEST(Pairing, FormatCode) {
  EXPECT_EQ(FormatCode("7K3MQ9XBZ2HD"), "7K3M-Q9XB-Z2HD");
  for (const char* Unchanged : {"", "ABC", "7K3MQ9XBZ2H", "7K3MQ9XBZ2HDA", "7K3M-Q9XB-Z2HD"})
    EXPECT_EQ(FormatCode(Unchanged), Unchanged);

  // What a person types comes back in the grouped upper-case form.
  std::string Code;
  ASSERT_TRUE(NormalizeCode("7k3m-q9xb-z2hd", Code));
  EXPECT_EQ(FormatCode(Code), "7K3M-Q9XB-Z2HD");
}

TEST(Pairing, GeneratedCodesUseTheWholeAlphabet) {
  // 300 codes give 3600 symbols, about 112 of each; that one of the 32 never
  // shows up has a probability far below 1e-40.
  std::set<char> Seen;
  for (int I = 0; I < 300; ++I) {
    const std::string Code = GenerateCode();
    ASSERT_EQ(Code.size(), kCodeLength);
    for (char C : Code) {
      ASSERT_NE(CodeAlphabet.find(C), std::string_view::npos) << Code;
      Seen.insert(C);
    }
    std::string Normalized;
    ASSERT_TRUE(NormalizeCode(Code, Normalized));
    EXPECT_EQ(Normalized, Code);
  }
  EXPECT_EQ(Seen.size(), CodeAlphabet.size());
}

std::string Hex(const TPskKey& Key) {
  std::string Text;
  char Pair[3];
  for (uint8_t Byte : Key) {
    std::snprintf(Pair, sizeof Pair, "%02x", Byte);
    Text += Pair;
  }
  return Text;
}

// Expected keys from an independent implementation:
// hashlib.pbkdf2_hmac('sha256', code, b'quartz-relay-v7', 100000, 32).
TEST(Pairing, DeriveKeyIsStandardPbkdf2) {
  struct TCase {
    const char* Code;
    const char* Key;
  };
  const TCase Cases[] = {
      {"7K3MQ9XBZ2HD", "c5d554cd42a64a56d4941e6f3edb3a228a12a64f38d8d49d0693b14fd2f6243e"},
      {"0123456789AB", "66d94c2b477c87669cafb650de21685860837cfbe1548bbf8bea0dbbf7c40c7c"},
      {"ZZZZZZZZZZZZ", "28c89d599a0ccf15a14d0de6bc5402fa897ff030e4f8322c60d19577dd9a0026"},
      // The display form is not the password: its dashes give another key.
      {"7K3M-Q9XB-Z2HD", "fc8ae62319cbb0336257caa5283cdb6e7ff9ece252ffb08dcda2d615215454fe"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(Hex(DeriveKey(C.Code)), C.Key) << C.Code;
}

}  // namespace
}  // namespace ostrel
