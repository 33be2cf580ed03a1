/*
 * Provides cryptographic primitives on Windows CNG: random bytes from the system's preferred
 * generator, PBKDF2 with HMAC-SHA256 through a provider opened for each call, and memory wiping
 * that the compiler may not remove.
 */
#include "platform/Platform.Crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "platform/Platform.Error.h"
#include "platform/Platform.Handle.h"

namespace ostrel {
namespace {

// Lets the scoped handle close a CNG algorithm provider; null counts as no handle.
struct TAlgHandleTraits {
  using THandle = BCRYPT_ALG_HANDLE;
  static THandle Invalid() noexcept { return nullptr; }
  static void Close(THandle Handle) noexcept { BCryptCloseAlgorithmProvider(Handle, 0); }
};
using TAlgHandle = TScopedHandle<TAlgHandleTraits>;

constexpr uint32_t kStatusInvalidParameter = 0xC000000D;

}  // namespace

void RandomBytes(void* Buffer, std::size_t Size) {
  auto* Next = static_cast<PUCHAR>(Buffer);
  while (Size > 0) {
    // The size parameter is a ULONG (32 bits on Windows).
    const ULONG Chunk = static_cast<ULONG>(std::min<std::size_t>(Size, ULONG_MAX));
    // With a null algorithm handle, this flag uses the system's generator without opening a
    // provider.
    const NTSTATUS Status = BCryptGenRandom(nullptr, Next, Chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // On failure, bytes filled by earlier chunks stay in the buffer.
    if (Status != 0) throw ESystemError("BCryptGenRandom", static_cast<uint32_t>(Status));
    Next += Chunk;
    Size -= Chunk;
  }
}

TPbkdf2Status Pbkdf2HmacSha256(const void* Password, std::size_t PasswordSize, const void* Salt,
                               std::size_t SaltSize, uint32_t Iterations, void* Output, std::size_t OutputSize) {
  BCRYPT_ALG_HANDLE Raw = nullptr;
  NTSTATUS Status = BCryptOpenAlgorithmProvider(&Raw, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (Status != 0) return {"BCryptOpenAlgorithmProvider", static_cast<uint32_t>(Status)};
  // Closed on every path from here on, the failed derivation included.
  const TAlgHandle Provider(Raw);

  // A size that does not fit a ULONG is refused before the call rather than truncated. It is
  // reported under the derivation's name with the invalid-parameter status.
  if (PasswordSize > ULONG_MAX || SaltSize > ULONG_MAX || OutputSize > ULONG_MAX)
    return {"BCryptDeriveKeyPBKDF2", kStatusInvalidParameter};
  // The API takes non-const pointers but reads password and salt only.
  Status = BCryptDeriveKeyPBKDF2(Provider.Get(), static_cast<PUCHAR>(const_cast<void*>(Password)),
                                 static_cast<ULONG>(PasswordSize), static_cast<PUCHAR>(const_cast<void*>(Salt)),
                                 static_cast<ULONG>(SaltSize), Iterations, static_cast<PUCHAR>(Output),
                                 static_cast<ULONG>(OutputSize), 0);
  if (Status != 0) return {"BCryptDeriveKeyPBKDF2", static_cast<uint32_t>(Status)};
  // An empty status means success.
  return {};
}

void SecureZero(void* Buffer, std::size_t Size) noexcept { SecureZeroMemory(Buffer, Size); }

}  // namespace ostrel
