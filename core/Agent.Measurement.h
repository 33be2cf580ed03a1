#pragma once
// The base of every measurement a client can order. A measurement runs on its
// own thread, can be cancelled from another, and always ends with exactly one
// final event line: "done" or "error".
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/Agent.Protocol.h"
#include "platform/Platform.Event.h"
#include "platform/Platform.Thread.h"

namespace ostrel {

// The event sink: takes one event line without terminator. Shared by counted
// reference between a measurement, its helper threads and the connection; it
// may be called from several threads at once, so the callable must be safe for
// that (the connection's sink takes its output lock).
using TEmitFunc = std::function<void(const std::string& Line)>;
using TEmitProc = std::shared_ptr<const TEmitFunc>;

inline TEmitProc MakeEmitProc(TEmitFunc Func) {
  return std::make_shared<const TEmitFunc>(std::move(Func));
}

// An expected measurement failure. The message is a finished user text in the
// user's language; the client receives it as an "error" event.
class EAgentError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The fixed message of a cancelled measurement's "done" line. It is a protocol
// literal, the same in every language: clients recognise a cancel by it.
inline constexpr const char* kCancelledMessage = "abgebrochen";

class TMeasurement : public TThread {
public:
  // Creates the measurement without starting its thread.
  TMeasurement(std::string Id, TEmitProc Emit);
  // Waits for the thread if it still runs; does not cancel it. Run belongs
  // to the derived object, so every concrete measurement waits in its own
  // destructor as well (WaitFor), before its part is gone.
  ~TMeasurement() override;

  const std::string& Id() const { return FId; }
  // True from the moment the final line is handed to the sink. A client
  // that has seen that line may send its next request at once, possibly
  // before the thread has quite returned: the connection then no longer
  // counts this measurement as running.
  bool Ended() const { return FEnded.load(std::memory_order_acquire) || Finished(); }
  // Asks Run to wind down. Any number of calls, at any time.
  void Cancel() { FCancelEvent.Set(); }
  bool IsCancelled() { return FCancelEvent.IsSet(); }

protected:
  // The measurement itself, on the measurement's thread. It reports through
  // EmitLine, looks at IsCancelled at its safe points (or waits on
  // CancelEvent) and returns normally when cancelled. It throws EAgentError
  // for an expected failure, and never emits "done" or "error" itself.
  virtual void Run() = 0;

  void EmitLine(const std::string& Line) { (*FEmit)(Line); }
  TEvent& CancelEvent() { return FCancelEvent; }

private:
  void Execute() final;

  const std::string FId;
  const TEmitProc FEmit;
  TEvent FCancelEvent{TEventReset::erManual};
  std::atomic<bool> FEnded{false};
};

// Makes a new, not yet started measurement for a "trace" or "arp" request, or
// none for a command it does not know.
using TMeasurementFactory =
    std::function<std::unique_ptr<TMeasurement>(const TAgentRequest& Request, TEmitProc Emit)>;

// The one factory of the process. Filled once at program start, before the
// server starts, and cleared after it has stopped; empty means that "trace"
// and "arp" are answered with the internal-error text.
extern TMeasurementFactory MeasurementFactory;

}  // namespace ostrel
