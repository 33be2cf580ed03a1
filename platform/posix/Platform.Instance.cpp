#include "platform/Platform.Instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/Platform.Poll.h"
#include "platform/posix/Platform.Posix.h"

namespace ostrel {
namespace {

// An abstract socket (leading NUL): no file to clean up after a crash, and
// the kernel drops it with the process. Per user, so that every user of a
// machine can run an agent.
sockaddr_un InstanceAddress(const std::string& Instance, socklen_t& Length) {
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  const std::string Name =
      (Instance + ".SingleInstance." + std::to_string(getuid())).substr(0, sizeof Address.sun_path - 1);
  std::memcpy(Address.sun_path + 1, Name.data(), Name.size());
  Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + Name.size());
  return Address;
}

// Whether the other end of a connected Unix socket belongs to this user.
bool SameUser(int Socket) {
  ucred Cred{};
  socklen_t Length = sizeof Cred;
  return getsockopt(Socket, SOL_SOCKET, SO_PEERCRED, &Cred, &Length) == 0 && Cred.uid == getuid();
}

// A connection to the running agent; invalid, with the errno in Error, when
// none takes it.
TFd ConnectToAgent(const std::string& Instance, int& Error) {
  socklen_t Length = 0;
  const sockaddr_un Address = InstanceAddress(Instance, Length);
  TFd Socket(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Error = Socket ? 0 : errno;
  if (Socket && connect(Socket.Get(), reinterpret_cast<const sockaddr*>(&Address), Length) != 0) {
    Error = errno;
    Socket.Reset();
  }
  return Socket;
}

// Connects to the running agent and sends Request (none: a show request).
void SendRequest(const std::string& Instance, const char* Request) {
  int Error = 0;
  const TFd Socket = ConnectToAgent(Instance, Error);
  if (Socket && Request) {
    [[maybe_unused]] const ssize_t Sent = send(Socket.Get(), Request, 1, MSG_NOSIGNAL);
  }
}

constexpr char kStatusRequest = 's';

}  // namespace

struct TSingleInstance::TImpl {
  std::string Name;
  TFd Listener;
  TFd StopRead, StopWrite;  // a pipe: a byte ends the acceptor
  std::thread Acceptor;
  std::mutex StatusLock;  // guards Status and HasStatus
  TInstanceStatus Status;
  bool HasStatus = false;

  // The answer to a status request: "1 1 5033" and a line end; empty before
  // the agent has published its state.
  std::string StatusLine() {
    std::lock_guard<std::mutex> Guard(StatusLock);
    if (!HasStatus) return {};
    return std::to_string(Status.Enabled ? 1 : 0) + " " + std::to_string(Status.Listening ? 1 : 0) + " " +
           std::to_string(Status.Port) + "\n";
  }

  ~TImpl() {
    if (Acceptor.joinable()) {
      [[maybe_unused]] ssize_t Written = write(StopWrite.Get(), "x", 1);
      Acceptor.join();
    }
  }
};

TSingleInstance::TSingleInstance(const std::string& Name) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Name = Name;
  socklen_t Length = 0;
  const sockaddr_un Address = InstanceAddress(Name, Length);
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
      if (!SameUser(Peer.Get())) continue;
      // The request follows the connect at once; a peer that sends nothing
      // within a second asks for the window.
      char Request = 0;
      pollfd PeerFd{Peer.Get(), POLLIN, 0};
      if (poll(&PeerFd, 1, 1000) <= 0 || recv(Peer.Get(), &Request, 1, 0) != 1) Request = 0;
      if (Request == kStatusRequest) {
        const std::string Line = FImpl->StatusLine();
        if (!Line.empty()) {
          [[maybe_unused]] const ssize_t Sent = send(Peer.Get(), Line.data(), Line.size(), MSG_NOSIGNAL);
        }
        continue;
      }
      (Request == 'q' ? FQuitRequested : FShowRequested).Set();
    }
  });
}

TSingleInstance::~TSingleInstance() = default;

void TSingleInstance::RequestShow() { SendRequest(FImpl->Name, nullptr); }

void TSingleInstance::RequestQuit() { SendRequest(FImpl->Name, "q"); }

void TSingleInstance::PublishStatus(const TInstanceStatus& Status) {
  std::lock_guard<std::mutex> Guard(FImpl->StatusLock);
  FImpl->Status = Status;
  FImpl->HasStatus = true;
}

TInstanceAnswer AskRunningAgent(TInstanceStatus& Status, const std::string& Name) {
  Status = {};
  int Error = 0;
  const TFd Socket = ConnectToAgent(Name, Error);
  // Refused: nobody holds the name, so no agent runs.
  if (!Socket) return Error == ECONNREFUSED ? TInstanceAnswer::iaNoAgent : TInstanceAnswer::iaSilent;
  // The name is open to every user: one of another user that holds it is
  // not this user's agent, and hears nothing.
  if (!SameUser(Socket.Get())) return TInstanceAnswer::iaNoAgent;
  if (send(Socket.Get(), &kStatusRequest, 1, MSG_NOSIGNAL) != 1) return TInstanceAnswer::iaSilent;
  // The agent takes one start at a time and gives each up to a second.
  const TPollDeadline Deadline(2000);
  std::string Line;
  pollfd Fd{Socket.Get(), POLLIN, 0};
  while (Line.find('\n') == std::string::npos && Line.size() < 64 && PollUntil(&Fd, 1, Deadline) > 0) {
    char Buffer[64];
    const ssize_t Got = recv(Socket.Get(), Buffer, sizeof Buffer, 0);
    if (Got <= 0) break;
    Line.append(Buffer, static_cast<std::size_t>(Got));
  }
  int Enabled = 0, Listening = 0;
  unsigned Port = 0;
  if (Line.find('\n') == std::string::npos ||
      std::sscanf(Line.c_str(), "%d %d %u", &Enabled, &Listening, &Port) != 3 || Port > 65535)
    return TInstanceAnswer::iaSilent;
  Status.Enabled = Enabled != 0;
  Status.Listening = Listening != 0;
  Status.Port = static_cast<uint16_t>(Port);
  return TInstanceAnswer::iaAnswered;
}

}  // namespace ostrel
