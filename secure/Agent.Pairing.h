#pragma once
// The pairing code and the TLS pre-shared key derived from it.
//
// A code is 12 characters of CodeAlphabet (5 bits each), kept without
// separators; only the display form groups it as "XXXX-XXXX-XXXX". The
// companion application derives the same key from what the user typed, so
// DeriveKey must stay plain PBKDF2-HMAC-SHA256 of the 12 ASCII bytes with
// PairingSalt, 100000 iterations, 32 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "secure/Agent.PskKey.h"

namespace ostrel {

// Crockford's Base32 symbols: digits and capitals without I, L, O and U.
inline constexpr std::string_view CodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// PBKDF2 salt, and the entropy of the stored code's data protection.
inline constexpr std::string_view PairingSalt = "quartz-relay-v7";
inline constexpr std::size_t kCodeLength = 12;
inline constexpr uint32_t kPairingIterations = 100000;

// A new random code. Raises ESystemError when the random generator fails.
std::string GenerateCode();

// Accepts what a person may type: lower case, "I"/"L" for "1", "O" for "0",
// blanks, "-" and "_" anywhere. True and the 12-character code in Code, or
// false and an empty Code. Never raises.
bool NormalizeCode(std::string_view Text, std::string& Code);

// "XXXX-XXXX-XXXX" for a 12-character code; any other text comes back
// unchanged.
std::string FormatCode(std::string_view Code);

// The pre-shared key of a code (its bytes are the password as they are).
// Blocks for the 100000 iterations. Raises std::runtime_error naming the
// failed system function and its status as "$XXXXXXXX".
TPskKey DeriveKey(std::string_view Code);

}  // namespace ostrel
