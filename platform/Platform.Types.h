#pragma once
// Native types that portable headers may name without including system
// headers. Only types (and the value that means "none" of each) are chosen
// here, never behaviour.
#include <cstdint>

namespace ostrel {

#ifdef _WIN32
using TNativeWaitable = void*;  // HANDLE
inline constexpr TNativeWaitable kNoWaitable = nullptr;  // CreateEventW fails with null
#else
using TNativeWaitable = int;    // file descriptor
inline constexpr TNativeWaitable kNoWaitable = -1;
#endif

}  // namespace ostrel
