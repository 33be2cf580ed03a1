/*
 * Creates, cleans up, displays and hashes the 12-character pairing code. GenerateCode maps one
 * random byte to one alphabet symbol, and NormalizeCode turns typed text into that same canonical
 * form. FormatCode only adds display dashes, and DeriveKey feeds the code's bytes as given to
 * PBKDF2, so text must be normalized before DeriveKey for both sides to reach one key.
 */
#include "secure/Agent.Pairing.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "platform/Platform.Crypto.h"
#include "platform/Platform.Error.h"

namespace ostrel {
namespace {

// Masking a byte with 0x1F gives indices 0 to 31, which only fit an alphabet of exactly 32
// symbols.
static_assert(CodeAlphabet.size() == 32, "one symbol per 5 bits");
static_assert(PairingSalt.size() == 15);

bool InAlphabet(char C) { return CodeAlphabet.find(C) != std::string_view::npos; }

}  // namespace

std::string GenerateCode() {
  std::array<uint8_t, kCodeLength> Random;
  // Wiped also when the generator raises halfway.
  struct TWipe {
    std::array<uint8_t, kCodeLength>& Bytes;
    ~TWipe() { SecureZero(Bytes.data(), Bytes.size()); }
  } Wipe{Random};

  RandomBytes(Random.data(), Random.size());
  std::string Code(kCodeLength, '\0');
  // 256 is a multiple of 32, so the low 5 bits are uniform: no rejection.
  for (std::size_t I = 0; I < kCodeLength; ++I) Code[I] = CodeAlphabet[Random[I] & 0x1F];
  return Code;
}

bool NormalizeCode(std::string_view Text, std::string& Code) {
  Code.clear();
  std::string Result;
  Result.reserve(Text.size());
  for (char C : Text) {
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    switch (C) {
      case 'I':
      case 'L':
        Result += '1';
        break;
      case 'O':
        Result += '0';
        break;
      case ' ':
      case '-':
      case '_':
        break;
      default:
        // Anything else, "U" included, is kept and fails the check below.
        Result += C;
    }
  }
  // Separators are dropped before the length test: "abcd-efgh-jkmn" becomes "ABCDEFGHJKMN" and
  // passes.
  if (Result.size() != kCodeLength) return false;
  for (char C : Result)
    if (!InAlphabet(C)) return false;
  Code = std::move(Result);
  return true;
}

std::string FormatCode(std::string_view Code) {
  if (Code.size() != kCodeLength) return std::string(Code);
  std::string Display;
  Display.reserve(kCodeLength + 2);
  // Example: "ABCDEFGHJKMN" becomes "ABCD-EFGH-JKMN".
  Display.append(Code.substr(0, 4)).append("-").append(Code.substr(4, 4)).append("-").append(Code.substr(8, 4));
  return Display;
}

TPskKey DeriveKey(std::string_view Code) {
  TPskKey Key{};
  const TPbkdf2Status Status = Pbkdf2HmacSha256(Code.data(), Code.size(), PairingSalt.data(), PairingSalt.size(),
                                                kPairingIterations, Key.data(), Key.size());
  if (!Status.Ok()) {
    // The partial key is zeroed before the throw, so no derived bytes leave on failure.
    SecureZero(Key.data(), Key.size());
    throw std::runtime_error(std::string(Status.Function) + ": " + FormatSystemCode(Status.Status));
  }
  return Key;
}

}  // namespace ostrel
