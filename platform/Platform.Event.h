#pragma once
// Waitable events: manual or auto reset, waited on in groups with a time-out.
//
// On Windows an event is a kernel event object. On Linux it is an eventfd, so
// that the socket layer can poll an event together with socket readiness. A
// Set that happens while no one waits is kept until a wait or Reset consumes
// it: no wake-up is lost.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/Platform.Types.h"

namespace ostrel {

enum class TEventReset { erManual, erAuto };

class TEvent {
public:
  // Throws ESystemError when the system cannot create the event.
  explicit TEvent(TEventReset Reset, bool InitiallySet = false);
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Set();
  void Reset();
  // The zero time-out test. For an auto-reset event a true answer consumes
  // the signal, as a wait would.
  bool IsSet();

  bool AutoReset() const { return FReset == TEventReset::erAuto; }
  // The handle (Windows) or descriptor (Linux) for platform code that waits
  // on events together with other things.
  TNativeWaitable Native() const { return FNative; }

private:
  TEventReset FReset;
  TNativeWaitable FNative;
};

inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;
inline constexpr int kWaitTimeout = -1;

// Waits until one of the events is set or the time is up. Returns the index of
// the first set event (an auto-reset one is consumed, the others stay as they
// are), or kWaitTimeout. At most 64 events.
int WaitForEvents(TEvent* const* Events, std::size_t Count, uint32_t TimeoutMs);
inline int WaitForEvents(std::initializer_list<TEvent*> Events, uint32_t TimeoutMs) {
  return WaitForEvents(Events.begin(), Events.size(), TimeoutMs);
}

}  // namespace ostrel
