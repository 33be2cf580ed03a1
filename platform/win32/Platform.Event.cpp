/*
 * Wraps a Win32 event object. The constructor creates the event and throws if that fails, and Set,
 * Reset and IsSet act on the native handle. WaitForEvents waits on up to kMaxWaitEvents of these
 * events and reports the first one that is set.
 */
#include "platform/Platform.Event.h"

#include <windows.h>

#include "platform/Platform.Error.h"

namespace ostrel {

void TWaitableTraits::Close(THandle Handle) noexcept { CloseHandle(Handle); }

TEvent::TEvent(TEventReset Reset, bool InitiallySet) : FReset(Reset) {
  HANDLE Event = CreateEventW(nullptr, Reset == TEventReset::erManual, InitiallySet, nullptr);
  // The error is read at once, before any other call can overwrite it.
  const uint32_t Error = LastSystemError();
  if (!Event) throw ESystemError("CreateEventW", Error);
  FNative.Reset(Event);
}

void TEvent::Set() { SetEvent(FNative.Get()); }

void TEvent::Reset() { ResetEvent(FNative.Get()); }

// A zero time-out only tests the state, but for an auto-reset event a true result also resets it.
bool TEvent::IsSet() { return WaitForSingleObject(FNative.Get(), 0) == WAIT_OBJECT_0; }

int WaitForEvents(TEvent* const* Events, std::size_t Count, uint32_t TimeoutMs) {
  static_assert(kMaxWaitEvents == MAXIMUM_WAIT_OBJECTS);
  static_assert(kWaitInfinite == INFINITE);
  if (Count == 0 || Count > kMaxWaitEvents) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kWaitFailed;
  }
  HANDLE Handles[kMaxWaitEvents];
  for (std::size_t I = 0; I < Count; ++I) Handles[I] = Events[I]->Native();
  const DWORD Result = WaitForMultipleObjects(static_cast<DWORD>(Count), Handles, FALSE, TimeoutMs);
  // With three events and the second set, Result is WAIT_OBJECT_0 + 1, which gives index 1.
  if (Result < WAIT_OBJECT_0 + Count) return static_cast<int>(Result - WAIT_OBJECT_0);
  if (Result == WAIT_TIMEOUT) return kWaitTimeout;
  return kWaitFailed;
}

}  // namespace ostrel
