#pragma once
// The exception for a failed operating-system call during set-up. It carries
// the system's own code (errno or GetLastError) and a message that names what
// failed and says why in the system's words: "eventfd: Too many open files
// ($00000018)", the code written as the agent writes system codes.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace ostrel {

class ESystemError : public std::runtime_error {
public:
  ESystemError(const std::string& What, uint32_t Code);
  uint32_t Code() const noexcept { return FCode; }

private:
  uint32_t FCode;
};

// "$%.8X" of a system code.
std::string FormatSystemCode(uint32_t Code);

// The system's own text for a code, in UTF-8 and without a line end
// (strerror_r on Linux; FormatMessageW in the user's language on Windows);
// empty when the system has none (NTSTATUS values on Windows, for example).
std::string SystemErrorText(uint32_t Code);

// The calling thread's last system error (errno, GetLastError). Read it on the
// line after the failed call.
uint32_t LastSystemError();

}  // namespace ostrel
