#pragma once
// The agent's network endpoint: the listening socket, the listener thread,
// one session per accepted connection, and the status the window polls.
//
// Ownership runs downward: the server owns its TLS context, its listener and
// its sessions; a session owns its socket, its TLS connection and its current
// measurement. Every owner waits for an owned thread before it frees it.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Agent.Measurement.h"
#include "core/Agent.Protocol.h"
#include "platform/Platform.Event.h"
#include "platform/Platform.Socket.h"
#include "platform/Platform.Thread.h"
#include "secure/Agent.PskKey.h"
#include "secure/Agent.TlsPsk.h"

namespace ostrel {

class TAgentServer;

// Session threads run with the same small stack on every platform, so that
// 32 connections cost alike everywhere.
inline constexpr std::size_t kSessionStackSize = 256 * 1024;

// Serves one accepted connection for its whole life: TLS handshake, line
// framing, requests, ordered output. Its thread starts when it is constructed;
// the server frees it after the thread has ended.
class TAgentSession final : public TThread {
public:
  // Limits of the client's lines: content of at most 65536 bytes; more than
  // 65537 bytes without a line feed ends the connection.
  static constexpr std::size_t kLineLimit = 65536;
  static constexpr std::size_t kPartialLimit = 65537;
  static constexpr uint32_t kHandshakeDeadlineMs = 10000;

  TAgentSession(TAgentServer& Server, TSocket Socket, TTlsContext& Ctx);
  // Disconnects, waits for the thread, then for the measurement.
  ~TAgentSession() override;

  // Asks the thread to end; returns at once. From any thread.
  void Disconnect();
  // Queues one event line for the client and wakes the thread. From any
  // thread: the measurement's and its helpers' sink calls it.
  void SendLine(std::string_view Line);

private:
  void Execute() override;
  void Serve();
  bool CompleteHandshake();
  void WaitForActivity(uint32_t Milliseconds);
  bool ProcessInput(const uint8_t* Data, std::size_t Count);
  void HandleLine(std::string_view Line);
  void HandleRequest(const TAgentRequest& Request);
  bool FlushOutput();
  void StartWorker(std::unique_ptr<TMeasurement> Measurement);
  void StopWorker();
  void CloseConnection();

  TAgentServer& FServer;
  TSocket FSocket;
  TTlsContext& FCtx;
  std::unique_ptr<TTlsConnection> FTls;
  TEvent FSockEvent{TEventReset::erManual};
  TEvent FWakeEvent{TEventReset::erAuto};
  std::mutex FOutLock;
  std::string FOutQueue;  // guarded by FOutLock: lines, each followed by LF
  std::string FPendingOut;
  std::size_t FPendingPos = 0;
  std::vector<uint8_t> FInBuf;
  std::size_t FInLen = 0;
  std::unique_ptr<TMeasurement> FWorker;
  bool FCounted = false;
  // The last TLS step could not go on until the socket takes more bytes.
  bool FWantWrite = false;
};

// Accepts connections and frees ended sessions until it is told to stop.
class TListenerThread final : public TThread {
public:
  static constexpr uint32_t kWaitMs = 250;
  TListenerThread(TAgentServer& Server, const TSocket& Socket);
  ~TListenerThread() override;

private:
  void Execute() override;
  TAgentServer& FServer;
  const TSocket& FSocket;
};

class TAgentServer {
public:
  static constexpr uint16_t kDefaultPort = 5033;
  static constexpr int kBacklog = 16;
  static constexpr std::size_t kSessionLimit = 32;

  // FirstPort and the seven after it are tried in order, then a port of the
  // system's choice. The agent uses 5033; tests pass ports of their own.
  explicit TAgentServer(uint16_t FirstPort = kDefaultPort);
  ~TAgentServer();
  TAgentServer(const TAgentServer&) = delete;
  TAgentServer& operator=(const TAgentServer&) = delete;

  // Ends a previous run, then builds the TLS context for Key and listens.
  // False when that fails; LastError then says why.
  bool Start(const TPskKey& Key);
  // Ends the run: the listener, then every session and its measurement.
  // Returns only after all their threads have ended.
  void Stop();

  // Status, read by the window's thread. A reader takes ChangeCount first
  // and the rest afterwards, so it never misses a change.
  bool Running() const { return FListener != nullptr; }
  uint16_t Port() const { return FPort; }
  int32_t ConnectedCount() const { return FConnected.load(); }
  std::string LastRequest() const;
  const std::string& LastError() const { return FLastError; }
  int32_t ChangeCount() const { return FChangeCount.load(); }

  // Called by the session threads.
  void AdjustConnected(int32_t Delta);
  void SetLastRequest(const std::string& Text);

private:
  friend class TListenerThread;
  void AddSession(TSocket Socket);
  void ReapSessions();
  // The listening socket and its port; raises std::runtime_error with the
  // port text when no socket can be opened.
  TSocket OpenListenSocket();
  void BumpChangeCount() { FChangeCount.fetch_add(1); }

  const std::array<uint16_t, 9> FPorts;
  mutable std::mutex FLock;  // guards FSessions and FLastRequest
  std::vector<std::unique_ptr<TAgentSession>> FSessions;
  std::unique_ptr<TListenerThread> FListener;
  TSocket FListenSocket;
  std::unique_ptr<TTlsContext> FCtx;
  uint16_t FPort = 0;
  std::atomic<int32_t> FConnected{0};
  std::string FLastRequest;
  std::atomic<int32_t> FChangeCount{0};
  std::string FLastError;
};

}  // namespace ostrel
