// Test helper: saves numbered codes (CodeWriter.h) in an endless loop until
// it is killed, so that a test can stop a writer at any point of a save.
//
//   code-writer <first index>          saves with SaveCode (the code file)
//   code-writer <first index> <file>   the same protected blob, written to
//                                      <file> by the same atomic write
//
// It prints "ready" before the first save; it exits with 1 only when a save
// fails.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/Platform.Storage.h"
#include "secure/Agent.Settings.h"
#include "tests/secure/CodeWriter.h"

int main(int argc, char** argv) {
  using namespace ostrel;
  if (argc < 2) return 2;
  uint64_t Index = std::strtoull(argv[1], nullptr, 10);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  try {
    for (;; ++Index) {
      const std::string Code = WriterCode(Index);
      if (argc > 2)
        WriteFileAtomically(argv[2], ProtectBytes(std::vector<uint8_t>(Code.begin(), Code.end())));
      else
        SaveCode(Code);
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "code-writer: %s\n", E.what());
    return 1;
  }
}
