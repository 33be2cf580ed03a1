#pragma once
// POSIX-internal helpers for the platform backend: descriptor ownership.
#include <unistd.h>

#include "platform/Platform.Handle.h"

namespace ostrel {

// A file descriptor of any kind (file, pipe, socket, netlink); none is -1.
// TSocket and TEvent keep theirs with traits of their own, declared in their
// portable headers.
struct TFdTraits {
  using THandle = int;
  static constexpr THandle Invalid() noexcept { return -1; }
  static void Close(THandle Fd) noexcept { close(Fd); }
};
using TFd = TScopedHandle<TFdTraits>;

}  // namespace ostrel
