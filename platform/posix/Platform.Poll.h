#pragma once
// For POSIX platform code that waits on events together with descriptors of
// its own (sockets): the event's eventfd goes into the caller's poll set, and
// these helpers keep the event's rules.
//
//   TPollDeadline Deadline(TimeoutMs);
//   for (;;) {
//     int Ready = PollUntil(Fds, Count, Deadline);   // 0: time is up
//     ...
//     if (Fds[k].revents & POLLIN && ConsumeSignal(Event)) -> the event fired
//     ...nothing of ours was ready: poll again with the time left
//   }
#include <poll.h>

#include <cstdint>

#include "platform/Platform.Event.h"

namespace ostrel {

// A time-out turned into a deadline on the monotonic clock, so that a poll
// retried after EINTR or after losing an event to another waiter keeps the
// caller's overall time-out.
class TPollDeadline {
public:
  // kWaitInfinite never expires.
  explicit TPollDeadline(uint32_t TimeoutMs);
  // The time left as poll's time-out: -1 without limit, 0 once it is up,
  // otherwise rounded up to whole milliseconds so that poll does not wake
  // before the deadline.
  int RemainingMs() const;

private:
  bool FInfinite;
  int64_t FDeadlineNs;
};

// poll() over Fds, resumed after EINTR with the time left. Returns poll's
// answer: the number of ready descriptors, 0 when the time is up, -1 with
// errno on failure. With the time already up it still looks once.
int PollUntil(pollfd* Fds, nfds_t Count, const TPollDeadline& Deadline);

// Called after poll found the event's descriptor readable. A manual-reset
// event is simply set: true. An auto-reset event is taken by this caller:
// true when the signal was still there, false when another waiter consumed
// it first (then the caller polls again with the time left).
bool ConsumeSignal(TEvent& Event);

}  // namespace ostrel
