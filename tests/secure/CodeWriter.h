#pragma once
// The codes that the code-writer helper saves, numbered: index N is written
// as 12 base-32 digits of CodeAlphabet, most significant first, so a code
// read back tells which save it came from.
#include <cstdint>
#include <string>
#include <string_view>

#include "secure/Agent.Pairing.h"

namespace ostrel {

inline std::string WriterCode(uint64_t Index) {
  std::string Code(kCodeLength, '0');
  for (std::size_t I = kCodeLength; I-- > 0; Index >>= 5) Code[I] = CodeAlphabet[Index & 0x1F];
  return Code;
}

// False when Code is not one of WriterCode's.
inline bool WriterIndex(std::string_view Code, uint64_t& Index) {
  if (Code.size() != kCodeLength) return false;
  Index = 0;
  for (char C : Code) {
    const std::size_t Digit = CodeAlphabet.find(C);
    if (Digit == std::string_view::npos) return false;
    Index = Index << 5 | Digit;
  }
  return true;
}

}  // namespace ostrel
