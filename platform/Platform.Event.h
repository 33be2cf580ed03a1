#pragma once
// Waitable events: manual or auto reset, waited on in groups with a time-out.
//
// On Windows an event is a kernel event object. On Linux it is an eventfd, so
// that the socket layer can poll an event together with socket readiness
// (platform/posix/Platform.Poll.h). A Set that happens while no one waits is
// kept until a wait or Reset consumes it: no wake-up is lost.
//
// Auto reset behaves like the Windows event: a wait that returns the event
// consumes it, so one Set releases exactly one waiter, and several Sets before
// a wait cost a single wake-up. A manual event stays set until Reset.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/Platform.Handle.h"
#include "platform/Platform.Types.h"

namespace ostrel {

enum class TEventReset { erManual, erAuto };

// Owns an event's handle or descriptor.
struct TWaitableTraits {
  using THandle = TNativeWaitable;
  static constexpr THandle Invalid() noexcept { return kNoWaitable; }
  static void Close(THandle Handle) noexcept;
};

class TEvent {
public:
  // Throws ESystemError when the system cannot create the event.
  explicit TEvent(TEventReset Reset, bool InitiallySet = false);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  // Safe from any thread, also while others wait on the event.
  void Set();
  void Reset();
  // The zero time-out test. For an auto-reset event a true answer consumes
  // the signal, as a wait would.
  bool IsSet();

  bool AutoReset() const { return FReset == TEventReset::erAuto; }
  // The handle (Windows) or descriptor (Linux) for platform code that waits
  // on events together with other things. It stays owned by the event.
  TNativeWaitable Native() const { return FNative.Get(); }

private:
  TEventReset FReset;
  TScopedHandle<TWaitableTraits> FNative;
};

inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;
inline constexpr int kWaitTimeout = -1;
// Returned for a count of 0 or above kMaxWaitEvents, and when the system's
// wait fails (LastSystemError tells why).
inline constexpr int kWaitFailed = -2;
inline constexpr std::size_t kMaxWaitEvents = 64;

// Waits until one of the events is set or the time is up. Returns the index of
// the first set event (an auto-reset one is consumed, the others stay as they
// are), kWaitTimeout or kWaitFailed. A time-out of 0 tests without waiting;
// kWaitInfinite waits without limit.
int WaitForEvents(TEvent* const* Events, std::size_t Count, uint32_t TimeoutMs);
inline int WaitForEvents(std::initializer_list<TEvent*> Events, uint32_t TimeoutMs) {
  return WaitForEvents(Events.begin(), Events.size(), TimeoutMs);
}

}  // namespace ostrel
