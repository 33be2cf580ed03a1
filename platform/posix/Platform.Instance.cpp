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

// Connects to the running agent and sends Request (none: a show request).
void SendRequest(const char* Request) {
  socklen_t Length = 0;
  const sockaddr_un Address = InstanceAddress(Length);
  const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return;
  if (connect(Fd, reinterpret_cast<const sockaddr*>(&Address), Length) == 0 && Request) {
    [[maybe_unused]] const ssize_t Sent = send(Fd, Request, 1, MSG_NOSIGNAL);
  }
  close(Fd);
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
      if (Peer < 0) continue;
      // An abstract socket has no permissions: any user can connect, and
      // only this user's own starts are heard.
      ucred Cred{};
      socklen_t CredLength = sizeof Cred;
      const bool Own = getsockopt(Peer, SOL_SOCKET, SO_PEERCRED, &Cred, &CredLength) == 0 &&
                       Cred.uid == getuid();
      // The request follows the connect at once; a peer that sends nothing
      // within a second asks for the window.
      char Request = 0;
      pollfd PeerFd{Peer, POLLIN, 0};
      if (Own && (poll(&PeerFd, 1, 1000) <= 0 || recv(Peer, &Request, 1, 0) != 1)) Request = 0;
      close(Peer);
      if (Own) (Request == 'q' ? FQuitRequested : FShowRequested).Set();
    }
  });
}

TSingleInstance::~TSingleInstance() = default;

void TSingleInstance::RequestShow() { SendRequest(nullptr); }

void TSingleInstance::RequestQuit() { SendRequest("q"); }

}  // namespace ostrel
