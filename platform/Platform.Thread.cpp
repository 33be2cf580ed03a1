#include "platform/Platform.Thread.h"

namespace ostrel {

std::string CutThreadName(const std::string& Name, std::size_t MaxBytes) {
  if (Name.size() <= MaxBytes) return Name;
  std::size_t Length = MaxBytes;
  // A continuation byte (10xxxxxx) at the cut means a sequence would be split:
  // drop its leading part as well.
  while (Length > 0 && (static_cast<unsigned char>(Name[Length]) & 0xC0) == 0x80) --Length;
  return Name.substr(0, Length);
}

}  // namespace ostrel
