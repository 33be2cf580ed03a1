#pragma once
// The Avahi client library, bound at run time once per process, for the
// DNS-SD services of the POSIX backend (registration and browsing): the
// function table, and one threaded poll on which every client of the process
// runs its callbacks.
//
// Avahi's headers (Debian's libavahi-client-dev) only give the entry points
// their types: nothing is linked against Avahi, every function comes from the
// table.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <cstdint>
#include <string>

namespace ostrel {

#define OSTREL_AVAHI_COMMON_ENTRIES(X) \
  X(avahi_threaded_poll_new)           \
  X(avahi_threaded_poll_free)          \
  X(avahi_threaded_poll_get)           \
  X(avahi_threaded_poll_start)         \
  X(avahi_threaded_poll_lock)          \
  X(avahi_threaded_poll_unlock)        \
  X(avahi_strerror)
#define OSTREL_AVAHI_CLIENT_ENTRIES(X)    \
  X(avahi_client_new)                     \
  X(avahi_client_free)                    \
  X(avahi_client_get_state)               \
  X(avahi_client_errno)                   \
  X(avahi_entry_group_new)                \
  X(avahi_entry_group_add_service_strlst) \
  X(avahi_entry_group_commit)             \
  X(avahi_entry_group_reset)              \
  X(avahi_entry_group_free)               \
  X(avahi_entry_group_get_client)         \
  X(avahi_service_browser_new)            \
  X(avahi_service_browser_free)           \
  X(avahi_service_resolver_new)           \
  X(avahi_service_resolver_free)

// Each pointer has the type of Avahi's own declaration.
struct TAvahiApi {
#define OSTREL_ENTRY(Name) decltype(&::Name) Name = nullptr;
  OSTREL_AVAHI_COMMON_ENTRIES(OSTREL_ENTRY)
  OSTREL_AVAHI_CLIENT_ENTRIES(OSTREL_ENTRY)
#undef OSTREL_ENTRY
};

// Loads libavahi-common.so.3 and libavahi-client.so.3, finds every entry
// above and starts the process's threaded poll, on the first call only (the
// agent's one-time binding rule). False when the libraries or an entry are
// missing or the poll cannot start, with the reason in Problem; never
// retried. The libraries stay loaded and the poll thread runs for the rest of
// the process.
bool BindAvahi(std::string& Problem);

// The bound table and the poll: only after BindAvahi has answered true.
const TAvahiApi& Avahi();
AvahiThreadedPoll* AvahiPoll();

// Holds the poll's lock, which the poll thread holds while it runs the
// callbacks: everything a client touches is guarded by it.
class TAvahiLock {
public:
  TAvahiLock() { Avahi().avahi_threaded_poll_lock(AvahiPoll()); }
  ~TAvahiLock() { Avahi().avahi_threaded_poll_unlock(AvahiPoll()); }
  TAvahiLock(const TAvahiLock&) = delete;
  TAvahiLock& operator=(const TAvahiLock&) = delete;
};

// Avahi's error codes are negative; the platform's statuses are not. A value
// that is not an error becomes AVAHI_ERR_FAILURE's.
inline uint32_t AvahiStatus(int AvahiError) {
  return AvahiError < 0 ? static_cast<uint32_t>(-AvahiError) : static_cast<uint32_t>(-AVAHI_ERR_FAILURE);
}

}  // namespace ostrel
