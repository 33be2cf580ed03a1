#include "platform/Platform.Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/Platform.Clock.h"
#include "platform/Platform.Error.h"
#include "platform/posix/Platform.Poll.h"

namespace ostrel {

// The eventfd runs in counting (not semaphore) mode: every Set adds one, and
// one read takes the whole count back to zero. That is what makes many Sets
// cost one wake-up, and a read that succeeds is the one consumer of an
// auto-reset signal; a waiter whose read finds nothing lost the race.

namespace {

// Here the high-resolution counter is CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNs() { return HighResCounter(); }

bool Drain(int Fd) {
  uint64_t Count = 0;
  return read(Fd, &Count, sizeof Count) == static_cast<ssize_t>(sizeof Count);
}

}  // namespace

void TWaitableTraits::Close(THandle Handle) noexcept { close(Handle); }

TEvent::TEvent(TEventReset Reset, bool InitiallySet) : FReset(Reset) {
  const int Fd = eventfd(InitiallySet ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
  const uint32_t Error = LastSystemError();
  if (Fd < 0) throw ESystemError("eventfd", Error);
  FNative.Reset(Fd);
}

void TEvent::Set() {
  const uint64_t One = 1;
  // Fails only when the count is at its limit, and then the event is set.
  [[maybe_unused]] ssize_t Written = write(FNative.Get(), &One, sizeof One);
}

void TEvent::Reset() { Drain(FNative.Get()); }

bool TEvent::IsSet() {
  if (AutoReset()) return Drain(FNative.Get());
  pollfd Fd{FNative.Get(), POLLIN, 0};
  return poll(&Fd, 1, 0) == 1 && (Fd.revents & POLLIN);
}

TPollDeadline::TPollDeadline(uint32_t TimeoutMs)
    : FInfinite(TimeoutMs == kWaitInfinite),
      FDeadlineNs(MonotonicNs() + static_cast<int64_t>(TimeoutMs) * 1000000) {}

int TPollDeadline::RemainingMs() const {
  if (FInfinite) return -1;
  const int64_t LeftNs = FDeadlineNs - MonotonicNs();
  if (LeftNs <= 0) return 0;
  const int64_t LeftMs = (LeftNs + 999999) / 1000000;
  // Longer waits end early and are resumed by the caller's loop.
  return LeftMs > INT_MAX ? INT_MAX : static_cast<int>(LeftMs);
}

int PollUntil(pollfd* Fds, nfds_t Count, const TPollDeadline& Deadline) {
  for (;;) {
    const int Ready = poll(Fds, Count, Deadline.RemainingMs());
    const int Error = errno;
    if (Ready >= 0 || Error != EINTR) return Ready;
  }
}

bool ConsumeSignal(TEvent& Event) {
  return !Event.AutoReset() || Drain(Event.Native());
}

int WaitForEvents(TEvent* const* Events, std::size_t Count, uint32_t TimeoutMs) {
  if (Count == 0 || Count > kMaxWaitEvents) {
    errno = EINVAL;
    return kWaitFailed;
  }
  pollfd Fds[kMaxWaitEvents];
  for (std::size_t I = 0; I < Count; ++I) Fds[I] = pollfd{Events[I]->Native(), POLLIN, 0};

  const TPollDeadline Deadline(TimeoutMs);
  for (;;) {
    const int Ready = PollUntil(Fds, Count, Deadline);
    if (Ready < 0) return kWaitFailed;
    if (Ready == 0) {
      // poll can report the end of the time on its INT_MAX-bounded slice.
      if (Deadline.RemainingMs() != 0) continue;
      return kWaitTimeout;
    }
    for (std::size_t I = 0; I < Count; ++I) {
      if (Fds[I].revents & POLLNVAL) {
        errno = EBADF;
        return kWaitFailed;
      }
      if ((Fds[I].revents & POLLIN) && ConsumeSignal(*Events[I])) return static_cast<int>(I);
    }
    // Every signal seen went to another waiter first: wait on with the time left.
  }
}

}  // namespace ostrel
