#include "platform/Platform.Crypto.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <climits>

#include <openssl/err.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/Platform.Error.h"
#include "platform/posix/Platform.Posix.h"

namespace ostrel {

void RandomBytes(void* Buffer, std::size_t Size) {
  auto* Next = static_cast<unsigned char*>(Buffer);
  while (Size > 0) {
    // Flags 0: the urandom pool, which blocks only until it is first seeded.
    // Requests above 32 MiB come back short, and a signal can interrupt a
    // request of more than 256 bytes (EINTR): both just mean "go on".
    const ssize_t Got = getrandom(Next, Size, 0);
    if (Got < 0) {
      const int Error = errno;
      if (Error == EINTR) continue;
      throw ESystemError("getrandom", static_cast<uint32_t>(Error));
    }
    Next += Got;
    Size -= static_cast<std::size_t>(Got);
  }
}

void StartLibcryptoWithoutConfig() noexcept {
  // A failure here (out of memory) shows up as the failure of the call that
  // follows.
  static const int Started = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  (void)Started;
}

TPbkdf2Status Pbkdf2HmacSha256(const void* Password, std::size_t PasswordSize, const void* Salt,
                               std::size_t SaltSize, uint32_t Iterations, void* Output, std::size_t OutputSize) {
  constexpr const char* kFunction = "PKCS5_PBKDF2_HMAC";
  // OpenSSL takes int sizes and counts.
  if (PasswordSize > INT_MAX || SaltSize > INT_MAX || OutputSize > INT_MAX || Iterations > INT_MAX)
    return {kFunction, static_cast<uint32_t>(ERR_PACK(ERR_LIB_EVP, 0, ERR_R_PASSED_INVALID_ARGUMENT))};
  StartLibcryptoWithoutConfig();
  const int Ok = PKCS5_PBKDF2_HMAC(static_cast<const char*>(Password), static_cast<int>(PasswordSize),
                                   static_cast<const unsigned char*>(Salt), static_cast<int>(SaltSize),
                                   static_cast<int>(Iterations), EVP_sha256(), static_cast<int>(OutputSize),
                                   static_cast<unsigned char*>(Output));
  if (Ok == 1) return {};
  // The error queue is per thread; take the newest entry and leave the queue
  // empty for whoever uses OpenSSL next on this thread.
  const unsigned long Error = ERR_peek_last_error();
  ERR_clear_error();
  // OpenSSL 3 packs library and reason into the low 32 bits.
  return {kFunction, static_cast<uint32_t>(Error)};
}

void SecureZero(void* Buffer, std::size_t Size) noexcept { explicit_bzero(Buffer, Size); }

}  // namespace ostrel
