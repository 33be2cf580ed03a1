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
#include <functional>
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

// The agent's port; 5034 to 5040 and a port of the system's choice follow
// when it is taken.
inline constexpr uint16_t kAgentPort = 5033;

// Session threads run with the same small stack on every platform, so that
// 32 connections cost alike everywhere.
inline constexpr std::size_t kSessionStackSize = 256 * 1024;

// What a server is given besides its key. The agent uses the defaults; tests
// take ports of their own, shorter times, and stack sizes that no system can
// give, to see that a thread the system refuses costs one connection or one
// start and nothing more.
struct TServerOptions {
  // This port and the seven after it are tried in order, then a port of the
  // system's choice.
  uint16_t FirstPort = kAgentPort;
  // The listener thread's stack, asked at each start (none, or 0: the
  // system's default). Tests refuse some starts and let a later one through.
  std::function<std::size_t()> ListenerStackSize{};
  std::size_t SessionStackSize = kSessionStackSize;
  // A client that has not completed its TLS handshake this long after it
  // connected is dropped, never counted.
  uint32_t HandshakeDeadlineMs = 10000;
  // A client whose unsent output stays above the session's bound this long
  // does not read what it asked for: its connection is closed.
  uint32_t StalledOutputMs = 60000;
  // Called on the listener's thread each time an accept gives no connection
  // (tests count them: while the system has no descriptor for a queued
  // connection, the listener must not try again and again).
  std::function<void()> AcceptFailed{};
};

// Serves one accepted connection for its whole life: TLS handshake, line
// framing, requests, ordered output. Its thread starts when it is constructed;
// the server frees it after the thread has ended.
class TAgentSession final : public TThread {
public:
  // Limits of the client's lines: content of at most 65536 bytes; more than
  // 65537 bytes without a line feed ends the connection.
  static constexpr std::size_t kLineLimit = 65536;
  static constexpr std::size_t kPartialLimit = 65537;
  // While more than this much output waits to be sent, the client's input is
  // left unread: a client that asks and never reads cannot make the agent
  // hold its answers without bound. A client that reads its lines never
  // comes near it (the largest answer, an ARP scan of a /20, is about
  // 400 KB).
  static constexpr std::size_t kOutputBound = 1024 * 1024;

  // Throws what the system throws when it cannot give the session its events
  // or its thread (ESystemError, std::bad_alloc); the socket is closed then.
  TAgentSession(TAgentServer& Server, TSocket Socket, TTlsContext& Ctx, const TServerOptions& Options);
  // Disconnects, waits for the thread, then for the measurement.
  ~TAgentSession() override;

  // Asks the thread to end; returns at once. From any thread.
  void Disconnect();
  // Ends the connection if its handshake has not succeeded yet, and then
  // true; false, and nothing happens, once it has (or while the one deciding
  // step runs): paired clients are never pushed out. From the listener.
  bool EvictUnpaired();
  // Queues one event line for the client and wakes the thread. From any
  // thread: the measurement's and its helpers' sink calls it.
  void SendLine(std::string_view Line);

private:
  enum class TPairing { psHandshake, psPaired, psEvicted };

  void Execute() override;
  void Serve();
  bool CompleteHandshake();
  // The bytes queued or taken for writing and not yet written.
  std::size_t UnsentBytes();
  // True while the unsent output is above kOutputBound; notes since when.
  bool OutputStalled();
  void WaitForActivity(uint32_t Milliseconds, bool WantRead = true);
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
  const uint32_t FHandshakeDeadlineMs;
  const uint32_t FStalledOutputMs;
  uint64_t FStalledSince = 0;  // monotonic ms; 0 while output is within bound
  // Handshake -> paired by the session thread, or handshake -> evicted by
  // the listener: whoever changes it first decides.
  std::atomic<TPairing> FPairing{TPairing::psHandshake};
};

// Accepts connections and frees ended sessions until it is told to stop.
// Nothing that fails on the way ends it: a connection whose session cannot be
// set up is closed, and when accept fails for more than the one connection
// (the system is out of descriptors or memory, above all) the listener waits
// a moment (kBackOffMs) instead of trying again at once.
class TListenerThread final : public TThread {
public:
  static constexpr uint32_t kWaitMs = 250;
  static constexpr uint32_t kBackOffMs = 100;
  // Throws ESystemError when the system cannot give it its event or thread.
  TListenerThread(TAgentServer& Server, const TSocket& Socket, const TServerOptions& Options);
  ~TListenerThread() override;
  // Marks the thread terminated and cuts a back-off short.
  void Stop();

private:
  void Execute() override;
  void AcceptOne();
  void BackOff();
  TAgentServer& FServer;
  const TSocket& FSocket;
  const std::function<void()> FAcceptFailed;
  TEvent FStop{TEventReset::erManual};
};

class TAgentServer {
public:
  static constexpr uint16_t kDefaultPort = kAgentPort;
  static constexpr int kBacklog = 16;
  static constexpr std::size_t kSessionLimit = 32;

  // FirstPort and the seven after it are tried in order, then a port of the
  // system's choice. The agent uses 5033; tests pass ports of their own.
  explicit TAgentServer(uint16_t FirstPort = kDefaultPort);
  explicit TAgentServer(const TServerOptions& Options);
  ~TAgentServer();
  TAgentServer(const TAgentServer&) = delete;
  TAgentServer& operator=(const TAgentServer&) = delete;

  // Ends a previous run, then builds the TLS context for Key and listens.
  // False when that fails (the listening socket is closed again, nothing
  // runs); LastError then says why.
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
  // With all session slots taken, the newcomer takes the slot of a session
  // that has ended, else of the oldest one still in its handshake; only when
  // every slot holds a paired client is the newcomer refused.
  void AddSession(TSocket Socket);
  // Under FLock: takes such a session out of FSessions; null when there is none.
  std::unique_ptr<TAgentSession> TakeReplaceableSession();
  void ReapSessions();
  // The listening socket and its port; raises std::runtime_error with the
  // port text when no socket can be opened.
  TSocket OpenListenSocket();
  void BumpChangeCount() { FChangeCount.fetch_add(1); }

  const TServerOptions FOptions;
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
