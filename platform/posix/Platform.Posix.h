#pragma once
// POSIX-internal helpers for the platform backend: descriptor ownership, and
// OpenSSL's start-up for the backend's own uses of libcrypto.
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

// Starts libcrypto without its configuration file, as the TLS layer starts
// it, before the backend's first use of it (PBKDF2, the data protection):
// the first start-up of a process decides, and OpenSSL's automatic one would
// read openssl.cnf (or the file OPENSSL_CONF names). Once per process.
void StartLibcryptoWithoutConfig() noexcept;

}  // namespace ostrel
