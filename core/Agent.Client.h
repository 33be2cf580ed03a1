#pragma once
// The client's side of a connection to an agent: TLS with the pairing key,
// request lines out, event lines in. Used by the command-line client, the
// tests and the benchmarks.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Platform.Event.h"
#include "platform/Platform.Socket.h"
#include "secure/Agent.PskKey.h"
#include "secure/Agent.TlsPsk.h"

namespace ostrel {

class TAgentClient {
public:
  enum class TReadResult { rrLine, rrTimeout, rrClosed, rrInterrupted };

  // Takes a connected socket. Raises ETlsError when OpenSSL is unusable.
  TAgentClient(TSocket Socket, const TPskKey& Key);
  ~TAgentClient();
  TAgentClient(const TAgentClient&) = delete;
  TAgentClient& operator=(const TAgentClient&) = delete;

  // Runs the handshake to its end: tioOk, tioError (a wrong key or identity
  // on one side), tioClosed, or tioWantRead when the time is up.
  TTlsIo Handshake(uint32_t TimeoutMs);
  // Sends the bytes as they are (SendLine adds the LF). False when the
  // connection has failed.
  bool SendRaw(std::string_view Bytes);
  bool SendLine(std::string_view Line) { return SendRaw(std::string(Line) + '\n'); }
  // The next line without its LF. Waits up to TimeoutMs, or until Interrupt
  // (when given) is set.
  TReadResult ReadLine(std::string& Line, uint32_t TimeoutMs, TEvent* Interrupt = nullptr);
  // Sends the close notification and shuts the socket down.
  void Close();
  // Sends the close notification and ends the sending side only; the
  // agent's answers can still be read.
  void CloseSend();
  TSocket& Socket() { return FSocket; }

private:
  TSocket FSocket;
  std::unique_ptr<TTlsContext> FCtx;
  std::unique_ptr<TTlsConnection> FTls;
  TEvent FSockEvent{TEventReset::erManual};
  std::string FIn;
  bool FClosed = false;
};

}  // namespace ostrel
