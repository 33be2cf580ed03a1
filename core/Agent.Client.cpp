/*
 * Drives a client TLS connection over a socket whose readiness is signalled through FSockEvent:
 * each TLS call that answers tioWantRead or tioWantWrite is followed by a wait on the socket and
 * then retried. Handshake has to finish before SendRaw and ReadLine do useful work. ReadLine keeps
 * any bytes past a line in FIn for the next call, and FClosed, once a read or write fails, makes
 * sends return false and reads return rrClosed after the buffered lines are used up.
 */
#include "core/Agent.Client.h"

#include "platform/Platform.Clock.h"

namespace ostrel {
namespace {

// Milliseconds left until Deadline, for one wait.
uint32_t Remaining(uint64_t Deadline) {
  const uint64_t Now = MonotonicMs();
  // Returns 0 once the deadline has passed, so a late call never turns into a wrapped-around, very
  // long wait.
  return Now >= Deadline ? 0 : static_cast<uint32_t>(Deadline - Now);
}

}  // namespace

TAgentClient::TAgentClient(TSocket Socket, const TPskKey& Key)
    : FSocket(std::move(Socket)), FCtx(TTlsContext::CreateClient(Key)) {
  FSocket.SetNoDelay();  // a request goes out when it is written
  FSocket.SelectEvents(FSockEvent);
  FTls = TTlsConnection::Create(*FCtx, FSocket.Native());
}

TAgentClient::~TAgentClient() {
  FTls.reset();  // before the context it was made from
}

TTlsIo TAgentClient::Handshake(uint32_t TimeoutMs) {
  const uint64_t Deadline = MonotonicMs() + TimeoutMs;
  for (;;) {
    const TTlsIo Result = FTls->Connect();
    if (Result != TTlsIo::tioWantRead && Result != TTlsIo::tioWantWrite) return Result;
    // Running out of time is reported as tioWantRead, the same value a handshake still in progress
    // gives.
    if (MonotonicMs() >= Deadline) return TTlsIo::tioWantRead;
    FSocket.WaitActivity(FSockEvent, {}, {.Write = Result == TTlsIo::tioWantWrite}, Remaining(Deadline));
  }
}

bool TAgentClient::SendRaw(std::string_view Bytes) {
  std::size_t Pos = 0;
  // No deadline here: a stalled write waits up to a second at a time and retries until the bytes
  // are out or the connection fails.
  while (Pos < Bytes.size() && !FClosed) {
    uint32_t Count = 0;
    const TTlsIo Result =
        FTls->Write(Bytes.data() + Pos, static_cast<uint32_t>(Bytes.size() - Pos), Count);
    if (Result == TTlsIo::tioOk) {
      Pos += Count;
    } else if (Result == TTlsIo::tioWantRead || Result == TTlsIo::tioWantWrite) {
      FSocket.WaitActivity(FSockEvent, {}, {.Write = Result == TTlsIo::tioWantWrite}, 1000);
    } else {
      FClosed = true;
    }
  }
  return !FClosed;
}

TAgentClient::TReadResult TAgentClient::ReadLine(std::string& Line, uint32_t TimeoutMs,
                                                 TEvent* Interrupt) {
  const uint64_t Deadline = MonotonicMs() + TimeoutMs;
  char Buffer[16384];
  for (;;) {
    const std::size_t Lf = FIn.find('\n');
    if (Lf != std::string::npos) {
      Line.assign(FIn, 0, Lf);
      // Only the bytes up to and including the LF are removed, so the start of the next line stays
      // buffered.
      FIn.erase(0, Lf + 1);
      return TReadResult::rrLine;
    }
    if (FClosed) return TReadResult::rrClosed;
    uint32_t Count = 0;
    const TTlsIo Result = FTls->Read(Buffer, sizeof Buffer, Count);
    if (Result == TTlsIo::tioOk) {
      FIn.append(Buffer, Count);
      continue;
    }
    if (Result == TTlsIo::tioClosed || Result == TTlsIo::tioError) {
      FClosed = true;
      // Lines that arrived before the close are still returned by the next pass; rrClosed comes
      // only once FIn holds no complete line.
      continue;
    }
    if (MonotonicMs() >= Deadline) return TReadResult::rrTimeout;
    const int Woke =
        Interrupt ? FSocket.WaitActivity(FSockEvent, {Interrupt}, {}, Remaining(Deadline))
                  : FSocket.WaitActivity(FSockEvent, {}, {}, Remaining(Deadline));
    // A wait result of 0 is taken as the interrupt having woken the wait.
    if (Woke == 0) return TReadResult::rrInterrupted;
  }
}

void TAgentClient::CloseSend() {
  FTls->Shutdown();
  FSocket.Shutdown(TShutdownHow::shSend);
}

void TAgentClient::Close() {
  if (FTls) FTls->Shutdown();
  FSocket.Shutdown(TShutdownHow::shBoth);
  FClosed = true;
}

}  // namespace ostrel
