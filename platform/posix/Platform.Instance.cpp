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

#include "platform/posix/Platform.Posix.h"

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
  const TFd Socket(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!Socket) return;
  if (connect(Socket.Get(), reinterpret_cast<const sockaddr*>(&Address), Length) == 0 && Request) {
    [[maybe_unused]] const ssize_t Sent = send(Socket.Get(), Request, 1, MSG_NOSIGNAL);
  }
}

}  // namespace

struct TSingleInstance::TImpl {
  TFd Listener;
  TFd StopRead, StopWrite;  // a pipe: a byte ends the acceptor
  std::thread Acceptor;

  ~TImpl() {
    if (Acceptor.joinable()) {
      [[maybe_unused]] ssize_t Written = write(StopWrite.Get(), "x", 1);
      Acceptor.join();
    }
  }
};

TSingleInstance::TSingleInstance() : FImpl(std::make_unique<TImpl>()) {
  socklen_t Length = 0;
  const sockaddr_un Address = InstanceAddress(Length);
  TFd Listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!Listener) return;  // no protection, but the agent runs
  if (bind(Listener.Get(), reinterpret_cast<const sockaddr*>(&Address), Length) != 0) {
    // EADDRINUSE: another agent of this user holds the name.
    FFirst = errno != EADDRINUSE;
    return;
  }
  // The name stays held from here on, served or not.
  FImpl->Listener = std::move(Listener);
  int StopPipe[2];
  if (listen(FImpl->Listener.Get(), 4) != 0 || pipe2(StopPipe, O_CLOEXEC) != 0) return;
  FImpl->StopRead.Reset(StopPipe[0]);
  FImpl->StopWrite.Reset(StopPipe[1]);
  FImpl->Acceptor = std::thread([this] {
    pollfd Fds[2] = {{FImpl->Listener.Get(), POLLIN, 0}, {FImpl->StopRead.Get(), POLLIN, 0}};
    for (;;) {
      if (poll(Fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (Fds[1].revents) return;
      const TFd Peer(accept4(FImpl->Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!Peer) continue;
      // An abstract socket has no permissions: any user can connect, and
      // only this user's own starts are heard.
      ucred Cred{};
      socklen_t CredLength = sizeof Cred;
      const bool Own = getsockopt(Peer.Get(), SOL_SOCKET, SO_PEERCRED, &Cred, &CredLength) == 0 &&
                       Cred.uid == getuid();
      // The request follows the connect at once; a peer that sends nothing
      // within a second asks for the window.
      char Request = 0;
      pollfd PeerFd{Peer.Get(), POLLIN, 0};
      if (Own && (poll(&PeerFd, 1, 1000) <= 0 || recv(Peer.Get(), &Request, 1, 0) != 1)) Request = 0;
      if (Own) (Request == 'q' ? FQuitRequested : FShowRequested).Set();
    }
  });
}

TSingleInstance::~TSingleInstance() = default;

void TSingleInstance::RequestShow() { SendRequest(nullptr); }

void TSingleInstance::RequestQuit() { SendRequest("q"); }

}  // namespace ostrel
