#include "core/Agent.Server.h"

#include <algorithm>
#include <stdexcept>

#include "core/Agent.Identity.h"
#include "platform/Platform.Clock.h"
#include "platform/Platform.Library.h"
#include "secure/Agent.Strings.h"
#include "secure/Agent.WinApi.h"

namespace ostrel {
namespace {

constexpr uint32_t kHandshakePollMs = 200;
constexpr uint32_t kIdleWaitMs = 1000;
constexpr std::size_t kReadChunk = 16384;
constexpr std::size_t kInitialInBuf = 4096;
constexpr std::size_t kInBufMargin = 4096;

bool IsFinal(TTlsIo Result) { return Result == TTlsIo::tioClosed || Result == TTlsIo::tioError; }

}  // namespace

// ---------------------------------------------------------------------------
// Session

TAgentSession::TAgentSession(TAgentServer& Server, TSocket Socket, TTlsContext& Ctx,
                             const TServerOptions& Options)
    : TThread(Options.SessionStackSize),
      FServer(Server),
      FSocket(std::move(Socket)),
      FCtx(Ctx),
      FInBuf(kInitialInBuf),
      FHandshakeDeadlineMs(Options.HandshakeDeadlineMs),
      FStalledOutputMs(Options.StalledOutputMs) {
  Start();
}

TAgentSession::~TAgentSession() {
  Disconnect();
  WaitFor();
  StopWorker();
}

void TAgentSession::Disconnect() {
  Terminate();
  FWakeEvent.Set();
}

bool TAgentSession::EvictUnpaired() {
  TPairing Expected = TPairing::psHandshake;
  if (!FPairing.compare_exchange_strong(Expected, TPairing::psEvicted)) return false;
  Disconnect();
  return true;
}

void TAgentSession::SendLine(std::string_view Line) {
  {
    std::lock_guard<std::mutex> Lock(FOutLock);
    FOutQueue.append(Line);
    FOutQueue.push_back('\n');
  }
  FWakeEvent.Set();
}

void TAgentSession::Execute() {
  SetCurrentName("Ostrel-Sitzung");
  try {
    Serve();
  } catch (...) {
    // Whatever went wrong, the connection closes below like any other.
  }
  try {
    CloseConnection();
  } catch (...) {
  }
}

void TAgentSession::Serve() {
  SetKeepAlive(FSocket.Native());
  FSocket.SetNoDelay();  // event lines go out as they are flushed
  if (FSocket.SelectEvents(FSockEvent) != 0) return;
  FTls = TTlsConnection::Create(FCtx, FSocket.Native());
  if (!CompleteHandshake()) return;
  // The listener may have given this slot to a newcomer meanwhile.
  TPairing Expected = TPairing::psHandshake;
  if (!FPairing.compare_exchange_strong(Expected, TPairing::psPaired)) return;

  FCounted = true;
  FServer.AdjustConnected(+1);

  std::vector<uint8_t> Chunk(kReadChunk);
  while (!Terminated()) {
    if (!FlushOutput()) break;
    // A client that does not read what it asked for gets nothing more read
    // from it, and is let go once that has lasted long enough.
    bool Stalled = OutputStalled();
    if (Stalled && MonotonicMs() - FStalledSince >= FStalledOutputMs) break;
    TTlsIo Result = TTlsIo::tioWantRead;
    while (!Stalled) {
      uint32_t Count = 0;
      Result = FTls->Read(Chunk.data(), static_cast<uint32_t>(Chunk.size()), Count);
      if (Result != TTlsIo::tioOk) break;
      if (!ProcessInput(Chunk.data(), Count)) {
        // A broken line limit: the connection ends without another write.
        Terminate();
        break;
      }
      if (Terminated()) break;
      Stalled = OutputStalled();
    }
    if (Terminated()) break;
    if (IsFinal(Result)) break;
    if (Result == TTlsIo::tioWantWrite) FWantWrite = true;
    if (!FlushOutput()) break;
    // Decrypted input that waits in TLS is read in the next pass, unless the
    // output holds reading back.
    Stalled = OutputStalled();
    if (Stalled || FTls->Pending() == 0) WaitForActivity(kIdleWaitMs, !Stalled);
  }
  // What was queued for the last requests before a client's close still goes
  // out; after a Disconnect nothing more is sent.
  if (!Terminated()) FlushOutput();
}

bool TAgentSession::CompleteHandshake() {
  const uint64_t Deadline = MonotonicMs() + FHandshakeDeadlineMs;
  while (!Terminated()) {
    const TTlsIo Result = FTls->Accept();
    FWantWrite = Result == TTlsIo::tioWantWrite;
    switch (Result) {
      case TTlsIo::tioOk:
        return true;
      case TTlsIo::tioWantRead:
      case TTlsIo::tioWantWrite:
        if (MonotonicMs() >= Deadline) return false;
        WaitForActivity(kHandshakePollMs);
        break;
      default:
        return false;
    }
  }
  return false;
}

std::size_t TAgentSession::UnsentBytes() {
  std::size_t Queued;
  {
    std::lock_guard<std::mutex> Lock(FOutLock);
    Queued = FOutQueue.size();
  }
  return Queued + (FPendingOut.size() - FPendingPos);
}

bool TAgentSession::OutputStalled() {
  if (UnsentBytes() <= kOutputBound) {
    FStalledSince = 0;
    return false;
  }
  if (FStalledSince == 0) FStalledSince = MonotonicMs();
  return true;
}

void TAgentSession::WaitForActivity(uint32_t Milliseconds, bool WantRead) {
  FSocket.WaitActivity(FSockEvent, {&FWakeEvent}, {.Read = WantRead, .Write = FWantWrite}, Milliseconds);
}

bool TAgentSession::ProcessInput(const uint8_t* Data, std::size_t Count) {
  if (FInLen + Count > FInBuf.size()) FInBuf.resize(FInLen + Count + kInBufMargin);
  std::copy(Data, Data + Count, FInBuf.begin() + static_cast<std::ptrdiff_t>(FInLen));
  FInLen += Count;

  std::size_t LineStart = 0;
  for (std::size_t I = 0; I < FInLen; ++I) {
    if (FInBuf[I] != '\n') continue;
    std::size_t Length = I - LineStart;
    // One CR right before the LF belongs to the line end, not to the line.
    if (Length > 0 && FInBuf[I - 1] == '\r') --Length;
    if (Length > kLineLimit) return false;
    if (Length > 0)
      HandleLine(std::string_view(reinterpret_cast<const char*>(FInBuf.data()) + LineStart, Length));
    LineStart = I + 1;
  }
  if (LineStart > 0) {
    std::copy(FInBuf.begin() + static_cast<std::ptrdiff_t>(LineStart),
              FInBuf.begin() + static_cast<std::ptrdiff_t>(FInLen), FInBuf.begin());
    FInLen -= LineStart;
  }
  if (FInLen > kPartialLimit) return false;
  // One long line must not pin its memory for the rest of the connection.
  if (FInLen == 0 && FInBuf.size() > kLineLimit) {
    FInBuf.resize(kInitialInBuf);
    FInBuf.shrink_to_fit();
  }
  return true;
}

void TAgentSession::HandleLine(std::string_view Line) {
  TAgentRequest Request;
  if (ParseRequest(Line, Request)) HandleRequest(Request);
}

void TAgentSession::HandleRequest(const TAgentRequest& Request) {
  if (Request.Cmd == "hello") {
    SendLine(HelloEvent(Request.Id, ComputerName(), SystemDescription()));
    return;
  }
  if (Request.Cmd == "cancel") {
    if (FWorker && !FWorker->Ended() && FWorker->Id() == Request.Id) FWorker->Cancel();
    return;
  }
  if (Request.Cmd != "trace" && Request.Cmd != "arp") return;

  if (FWorker && !FWorker->Ended()) {
    SendLine(ErrorEvent(Request.Id, UiText(TextBusy)));
    return;
  }
  FServer.SetLastRequest(Request.Cmd == "trace" ? Request.Host : Request.Network);
  std::unique_ptr<TMeasurement> Measurement;
  if (MeasurementFactory)
    Measurement = MeasurementFactory(Request, MakeEmitProc([this](const std::string& Line) {
                                       SendLine(Line);
                                     }));
  if (!Measurement) {
    SendLine(ErrorEvent(Request.Id, UiText(TextInternalError)));
    return;
  }
  StartWorker(std::move(Measurement));
}

bool TAgentSession::FlushOutput() {
  for (;;) {
    if (FPendingPos >= FPendingOut.size()) {
      {
        std::lock_guard<std::mutex> Lock(FOutLock);
        FPendingOut.swap(FOutQueue);
        FOutQueue.clear();
      }
      FPendingPos = 0;
      if (FPendingOut.empty()) {
        FWantWrite = false;
        return true;
      }
    }
    uint32_t Count = 0;
    const TTlsIo Result = FTls->Write(FPendingOut.data() + FPendingPos,
                                      static_cast<uint32_t>(FPendingOut.size() - FPendingPos), Count);
    switch (Result) {
      case TTlsIo::tioOk:
        FPendingPos += Count;
        break;
      case TTlsIo::tioWantRead:
      case TTlsIo::tioWantWrite:
        FWantWrite = Result == TTlsIo::tioWantWrite;
        return true;
      default:
        return false;
    }
  }
}

void TAgentSession::StartWorker(std::unique_ptr<TMeasurement> Measurement) {
  FWorker.reset();  // the previous one has ended; this only joins its thread
  FWorker = std::move(Measurement);
  FWorker->Start();
}

void TAgentSession::StopWorker() {
  if (!FWorker) return;
  FWorker->Cancel();
  FWorker->WaitFor();
  FWorker.reset();
}

void TAgentSession::CloseConnection() {
  StopWorker();
  if (FTls) {
    FTls->Shutdown();
    FTls.reset();
  }
  if (FSocket) {
    FSocket.Shutdown(TShutdownHow::shBoth);
    FSocket.Close();
  }
  if (FCounted) {
    FServer.AdjustConnected(-1);
    FCounted = false;
  }
}

// ---------------------------------------------------------------------------
// Listener

TListenerThread::TListenerThread(TAgentServer& Server, const TSocket& Socket, const TServerOptions& Options)
    : TThread(Options.ListenerStackSize ? Options.ListenerStackSize() : 0),
      FServer(Server),
      FSocket(Socket),
      FAcceptFailed(Options.AcceptFailed) {
  Start();
}

TListenerThread::~TListenerThread() { WaitFor(); }

void TListenerThread::Stop() {
  Terminate();
  FStop.Set();
}

void TListenerThread::Execute() {
  SetCurrentName("Ostrel-Listener");
  while (!Terminated()) {
    try {
      if (FSocket.WaitReadable(kWaitMs) > 0) AcceptOne();
      FServer.ReapSessions();
    } catch (...) {
      // A session that could not be set up (no thread, no event, no
      // memory): its connection is closed already. The listener must not
      // end while the server counts as running.
      BackOff();
    }
  }
}

void TListenerThread::AcceptOne() {
  int Error = 0;
  TSocket Client = FSocket.Accept(&Error);
  if (Client) {
    FServer.AddSession(std::move(Client));
    return;
  }
  if (FAcceptFailed) FAcceptFailed();
  if (!IsConnectionLostBeforeAccept(Error)) {
    // Out of descriptors or memory, or a failure the system does not explain
    // (Wine answers WSAEINVAL when its server has no descriptor left): the
    // connection stays queued and the socket readable, and trying again at
    // once would spin until the cause has passed.
    BackOff();
  }
}

void TListenerThread::BackOff() { WaitForEvents({&FStop}, kBackOffMs); }

// ---------------------------------------------------------------------------
// Server

TAgentServer::TAgentServer(uint16_t FirstPort) : TAgentServer(TServerOptions{.FirstPort = FirstPort}) {}

TAgentServer::TAgentServer(const TServerOptions& Options)
    : FOptions(Options),
      FPorts{Options.FirstPort,
             static_cast<uint16_t>(Options.FirstPort + 1),
             static_cast<uint16_t>(Options.FirstPort + 2),
             static_cast<uint16_t>(Options.FirstPort + 3),
             static_cast<uint16_t>(Options.FirstPort + 4),
             static_cast<uint16_t>(Options.FirstPort + 5),
             static_cast<uint16_t>(Options.FirstPort + 6),
             static_cast<uint16_t>(Options.FirstPort + 7),
             0} {
  EnsureWinsock();
}

TAgentServer::~TAgentServer() { Stop(); }

bool TAgentServer::Start(const TPskKey& Key) {
  Stop();
  FLastError.clear();
  try {
    FCtx = TTlsContext::Create(Key);
  } catch (const std::exception& E) {
    FLastError = UiText(
        OpenSslFiles().ShippedWithProgram ? TextOpenSslMissing : TextOpenSslInstall, E.what());
    BumpChangeCount();
    return false;
  }
  try {
    FListenSocket = OpenListenSocket();
  } catch (const std::exception& E) {
    FLastError = E.what();
    FCtx.reset();
    BumpChangeCount();
    return false;
  }
  try {
    FListener = std::make_unique<TListenerThread>(*this, FListenSocket, FOptions);
  } catch (const std::exception& E) {
    // Nothing half-started stays behind: no socket that accepts into a
    // backlog nobody serves.
    FLastError = UiText(TextServerStartFailed, E.what());
    FListenSocket.Close();
    FCtx.reset();
    BumpChangeCount();
    return false;
  }
  FPort = FListenSocket.LocalPort();
  BumpChangeCount();
  return true;
}

TSocket TAgentServer::OpenListenSocket() {
  auto Fail = [](int Error) {
    return std::runtime_error(UiText(TextPortOpenFailed, static_cast<long long>(Error)));
  };
  int Error = 0;
  TSocket Socket = TSocket::OpenTcp(TAddressFamily::afInet6, Error);
  if (!Socket) Socket = TSocket::OpenTcp(TAddressFamily::afInet, Error);
  if (!Socket) throw Fail(Error);

  Socket.SetExclusiveAddressUse();
  if (Socket.Family() == TAddressFamily::afInet6) Socket.SetV6Only(false);
  bool Bound = false;
  for (uint16_t Port : FPorts) {
    Error = Socket.Bind(Port);
    if (Error == 0) {
      Bound = true;
      break;
    }
    // Another program's port, or one the system keeps for itself: try the
    // next. Anything else will not get better with another port.
    if (!IsAddressInUse(Error) && !IsAccessDenied(Error)) break;
  }
  if (!Bound) throw Fail(Error);
  Error = Socket.Listen(kBacklog);
  if (Error != 0) throw Fail(Error);
  return Socket;
}

void TAgentServer::Stop() {
  if (FListener) {
    FListener->Stop();
    FListener->WaitFor();
    FListener.reset();
  }
  FListenSocket.Close();
  std::vector<std::unique_ptr<TAgentSession>> Sessions;
  {
    std::lock_guard<std::mutex> Lock(FLock);
    Sessions.swap(FSessions);
  }
  // All of them first, so that they wind down in parallel.
  for (auto& Session : Sessions) Session->Disconnect();
  Sessions.clear();
  FCtx.reset();
  FPort = 0;
  BumpChangeCount();
}

void TAgentServer::AddSession(TSocket Socket) {
  std::unique_ptr<TAgentSession> Replaced;
  {
    std::lock_guard<std::mutex> Lock(FLock);
    // Ended sessions that are not yet freed still count: the limit bounds
    // threads, not clients.
    if (FSessions.size() >= kSessionLimit) {
      Replaced = TakeReplaceableSession();
      if (!Replaced) return;  // 32 paired clients: the newcomer's socket closes here
    }
  }
  // Freed outside the lock and before the newcomer's thread starts, so that
  // a replacement never adds a thread. Its destructor waits for its thread,
  // which the disconnect ends at once. Only this thread adds sessions, so the
  // slot is still free below.
  Replaced.reset();
  std::lock_guard<std::mutex> Lock(FLock);
  FSessions.push_back(std::make_unique<TAgentSession>(*this, std::move(Socket), *FCtx, FOptions));
}

std::unique_ptr<TAgentSession> TAgentServer::TakeReplaceableSession() {
  auto Take = [&](auto It) {
    std::unique_ptr<TAgentSession> Session = std::move(*It);
    FSessions.erase(It);
    return Session;
  };
  for (auto It = FSessions.begin(); It != FSessions.end(); ++It)
    if ((*It)->Finished()) return Take(It);
  // Anyone who can reach the port can open connections that never finish a
  // handshake: the oldest of them goes, not the newcomer, so that they can
  // never lock the paired phone out.
  for (auto It = FSessions.begin(); It != FSessions.end(); ++It)
    if ((*It)->EvictUnpaired()) return Take(It);
  return nullptr;
}

void TAgentServer::ReapSessions() {
  std::vector<std::unique_ptr<TAgentSession>> Ended;
  {
    std::lock_guard<std::mutex> Lock(FLock);
    for (auto It = FSessions.begin(); It != FSessions.end();) {
      if ((*It)->Finished()) {
        Ended.push_back(std::move(*It));
        It = FSessions.erase(It);
      } else {
        ++It;
      }
    }
  }
  // Freed outside the lock: a destructor waits for its thread.
}

std::string TAgentServer::LastRequest() const {
  std::lock_guard<std::mutex> Lock(FLock);
  return FLastRequest;
}

void TAgentServer::AdjustConnected(int32_t Delta) {
  FConnected.fetch_add(Delta);
  BumpChangeCount();
}

void TAgentServer::SetLastRequest(const std::string& Text) {
  {
    std::lock_guard<std::mutex> Lock(FLock);
    FLastRequest = Text;
  }
  BumpChangeCount();
}

}  // namespace ostrel
