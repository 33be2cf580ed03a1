#pragma once
// The TLS pre-shared key: 32 bytes without structure. The pairing module
// derives it, the TLS layer consumes it; neither needs the other for the type.
#include <array>
#include <cstdint>

namespace ostrel {

using TPskKey = std::array<uint8_t, 32>;

}  // namespace ostrel
