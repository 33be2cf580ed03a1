#include "tests/support/DescriptorSqueeze.h"

#include <unistd.h>

#include <vector>

#include "tests/support/posix/DescriptorLimit.h"

namespace ostrel {

// Copies of one descriptor under a limit of 512: quick to take, and the
// kind of descriptor does not matter to whoever asks for the next one.
struct TDescriptorSqueeze::TImpl {
  TSoftDescriptorLimit Limit{512};
  std::vector<int> Taken;
};

TDescriptorSqueeze::TDescriptorSqueeze(std::size_t Free) : FImpl(std::make_unique<TImpl>()) {
  for (int Fd; (Fd = dup(STDERR_FILENO)) >= 0;) FImpl->Taken.push_back(Fd);
  for (std::size_t I = 0; I < Free && !FImpl->Taken.empty(); ++I) {
    close(FImpl->Taken.back());
    FImpl->Taken.pop_back();
  }
}

TDescriptorSqueeze::~TDescriptorSqueeze() {
  for (int Fd : FImpl->Taken) close(Fd);
}

bool TDescriptorSqueeze::Exhausted() const { return true; }

}  // namespace ostrel
