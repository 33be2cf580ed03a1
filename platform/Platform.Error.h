#pragma once
// The exception for a failed operating-system call during set-up. It carries
// the system's own code (errno or GetLastError) and a message that names what
// failed: "what: $0000000D" as the agent writes system codes.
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

// The calling thread's last system error (errno, GetLastError). Read it on the
// line after the failed call.
uint32_t LastSystemError();

}  // namespace ostrel
