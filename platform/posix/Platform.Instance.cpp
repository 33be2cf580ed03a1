#include "platform/Platform.Instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace ostrel {
namespace {

// An abstract socket (leading NUL): no file to clean up after a crash, and
// the kernel drops it with the process. Per user, so that every user of a
// machine can run an agent.
sockaddr_un InstanceAddress(socklen_t& Length) {
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  const std::string Name = "OstrelAgent.SingleInstance." + std::to_string(getuid());
  std::memcpy(Address.sun_path + 1, Name.data(), Name.size());
  Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + Name.size());
  return Address;
}

}  // namespace

struct TSingleInstance::TImpl {
  int Listener = -1;
  int StopPipe[2] = {-1, -1};
  std::thread Acceptor;

  ~TImpl() {
    if (Acceptor.joinable()) {
      [[maybe_unused]] ssize_t Written = write(StopPipe[1], "x", 1);
      Acceptor.join();
    }
    for (int Fd : {Listener, StopPipe[0], StopPipe[1]})
      if (Fd >= 0) close(Fd);
  }
};

TSingleInstance::TSingleInstance() : FImpl(std::make_unique<TImpl>()) {
  socklen_t Length = 0;
  const sockaddr_un Address = InstanceAddress(Length);
  FImpl->Listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FImpl->Listener < 0) return;  // no protection, but the agent runs
  if (bind(FImpl->Listener, reinterpret_cast<const sockaddr*>(&Address), Length) != 0) {
    // EADDRINUSE: another agent of this user holds the name.
    FFirst = errno != EADDRINUSE;
    close(FImpl->Listener);
    FImpl->Listener = -1;
    return;
  }
  if (listen(FImpl->Listener, 4) != 0 || pipe2(FImpl->StopPipe, O_CLOEXEC) != 0) return;
  FImpl->Acceptor = std::thread([this] {
    pollfd Fds[2] = {{FImpl->Listener, POLLIN, 0}, {FImpl->StopPipe[0], POLLIN, 0}};
    for (;;) {
      if (poll(Fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (Fds[1].revents) return;
      const int Peer = accept4(FImpl->Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (Peer >= 0) {
        close(Peer);
        FShowRequested.Set();
      }
    }
  });
}

TSingleInstance::~TSingleInstance() = default;

void TSingleInstance::RequestShow() {
  socklen_t Length = 0;
  const sockaddr_un Address = InstanceAddress(Length);
  const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return;
  connect(Fd, reinterpret_cast<const sockaddr*>(&Address), Length);
  close(Fd);
}

}  // namespace ostrel
