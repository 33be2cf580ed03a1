#pragma once
// Native types that portable headers may name without including system
// headers. Only types are chosen here, never behaviour.
#include <cstdint>

namespace ostrel {

#ifdef _WIN32
using TNativeWaitable = void*;  // HANDLE
#else
using TNativeWaitable = int;    // file descriptor
#endif

}  // namespace ostrel
