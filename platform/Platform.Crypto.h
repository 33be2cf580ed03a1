#pragma once
// Random bytes, PBKDF2-HMAC-SHA256 and wiping of secrets.
// Windows: BCryptGenRandom, BCryptDeriveKeyPBKDF2, SecureZeroMemory.
// Linux: getrandom, OpenSSL's PKCS5_PBKDF2_HMAC, explicit_bzero.
#include <cstddef>
#include <cstdint>

namespace ostrel {

// Fills Size bytes from the system's preferred random generator.
// Raises ESystemError with the system's status when the generator fails.
void RandomBytes(void* Buffer, std::size_t Size);

// The outcome of Pbkdf2HmacSha256. On failure Function names the system call
// that failed and Status holds its code (an NTSTATUS on Windows, OpenSSL's
// error code on Linux), so that callers can word their own message.
struct TPbkdf2Status {
  const char* Function = nullptr;  // null on success
  uint32_t Status = 0;

  bool Ok() const noexcept { return Function == nullptr; }
};

// PBKDF2 (RFC 8018) with HMAC-SHA256. Never raises; Output is unspecified on
// failure.
TPbkdf2Status Pbkdf2HmacSha256(const void* Password, std::size_t PasswordSize, const void* Salt,
                               std::size_t SaltSize, uint32_t Iterations, void* Output, std::size_t OutputSize);

// Overwrites Size bytes with zeros in a way the optimiser may not drop, for
// secrets that are about to go out of scope.
void SecureZero(void* Buffer, std::size_t Size) noexcept;

}  // namespace ostrel
