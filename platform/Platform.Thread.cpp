#include "platform/Platform.Thread.h"

namespace ostrel {

void TThread::Run(TThread* Self) {
  try {
    Self->Execute();
  } catch (...) {
    // The thread ends quietly; its owner sees only the finished flag.
  }
  Self->FFinished.store(true, std::memory_order_release);
}

std::string CutThreadName(const std::string& Name, std::size_t MaxBytes) {
  if (Name.size() <= MaxBytes) return Name;
  std::size_t Length = MaxBytes;
  // A continuation byte (10xxxxxx) at the cut means a sequence would be split:
  // drop its leading part as well.
  while (Length > 0 && (static_cast<unsigned char>(Name[Length]) & 0xC0) == 0x80) --Length;
  return Name.substr(0, Length);
}

}  // namespace ostrel
