// Test helper: saves one numbered code (CodeWriter.h) to a file with the code
// file's atomic write and stops at one of its steps, so that a test can kill
// it there.
//
//   code-writer <index> <step> <file>
//
// <step> is "opened", "written" or "moved" (TWriteStep). At that step it
// prints "paused" and waits to be killed. It exits with 1 when the save
// fails, with 2 on wrong arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.Storage.h"
#include "secure/Agent.Settings.h"
#include "tests/secure/CodeWriter.h"

namespace {

ostrel::TWriteStep GPauseAt;

void PauseHere(ostrel::TWriteStep Step) {
  if (Step != GPauseAt) return;
  std::fputs("paused\n", stdout);
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel;
  if (argc != 4) return 2;
  const std::string Step = argv[2];
  if (Step == "opened")
    GPauseAt = TWriteStep::wsOpened;
  else if (Step == "written")
    GPauseAt = TWriteStep::wsWritten;
  else if (Step == "moved")
    GPauseAt = TWriteStep::wsMoved;
  else
    return 2;
  SetWriteStepHook(PauseHere);
  try {
    const std::string Code = WriterCode(std::strtoull(argv[1], nullptr, 10));
    WriteFileAtomically(argv[3], ProtectBytes(std::vector<uint8_t>(Code.begin(), Code.end())));
  } catch (const std::exception& E) {
    std::fprintf(stderr, "code-writer: %s\n", E.what());
    return 1;
  }
  return 0;
}
