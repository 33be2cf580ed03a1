#include <winsock2.h>

#include "tests/support/DescriptorSqueeze.h"

#include <windows.h>

#include <vector>

#include "platform/Platform.Socket.h"

namespace ostrel {

namespace {
// Wine's server starts with the limit of the shell that started it, often a
// few thousand; real Windows would go on for a long time.
constexpr std::size_t kMostSockets = 65536;
}  // namespace

struct TDescriptorSqueeze::TImpl {
  std::vector<TSocket> Taken;
  bool Exhausted = false;
};

TDescriptorSqueeze::TDescriptorSqueeze(std::size_t Free) : FImpl(std::make_unique<TImpl>()) {
  while (FImpl->Taken.size() < kMostSockets) {
    int Error = 0;
    TSocket Socket = TSocket::OpenTcp(TAddressFamily::afInet, Error);
    if (!Socket) {
      FImpl->Exhausted = Error == WSAEMFILE || Error == WSAENOBUFS;
      break;
    }
    FImpl->Taken.push_back(std::move(Socket));
  }
  for (std::size_t I = 0; I < Free && !FImpl->Taken.empty(); ++I) FImpl->Taken.pop_back();
}

TDescriptorSqueeze::~TDescriptorSqueeze() = default;

bool TDescriptorSqueeze::Exhausted() const { return FImpl->Exhausted; }

}  // namespace ostrel
