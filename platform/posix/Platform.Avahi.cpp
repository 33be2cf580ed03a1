/*
 * Loads the two Avahi libraries at run time, fills a local table with every entry the header
 * lists, then creates and starts the threaded poll. Only after all of that succeeds are the file's
 * table and poll set, so Avahi and AvahiPoll expose either nothing or a complete binding. Each
 * failure throws a runtime_error that names the missing library, the missing entry or the poll
 * step that failed.
 */
#include "platform/posix/Platform.Avahi.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "platform/Platform.Library.h"

namespace ostrel {
namespace {

constexpr const char* kCommonLibrary = "libavahi-common.so.3";
constexpr const char* kClientLibrary = "libavahi-client.so.3";

// Written once by the successful binding, read-only afterwards; trivially
// destructible, like the poll: its thread lives until the process ends.
TAvahiApi Api;
AvahiThreadedPoll* Poll = nullptr;

TLibraryBinding& Binding() {
  static TLibraryBinding Instance;
  return Instance;
}

template <typename TFunction>
void Resolve(void* Library, const char* Name, TFunction& Entry) {
  void* Address = dlsym(Library, Name);
  if (!Address) throw std::runtime_error(Name);
  Entry = reinterpret_cast<TFunction>(Address);
}

void Bind() {
  void* Common = dlopen(kCommonLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!Common) throw std::runtime_error(kCommonLibrary);
  void* Client = dlopen(kClientLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!Client) throw std::runtime_error(kClientLibrary);
  TAvahiApi Table;
#define OSTREL_FROM_COMMON(Name) Resolve(Common, #Name, Table.Name);
#define OSTREL_FROM_CLIENT(Name) Resolve(Client, #Name, Table.Name);
  OSTREL_AVAHI_COMMON_ENTRIES(OSTREL_FROM_COMMON)
  OSTREL_AVAHI_CLIENT_ENTRIES(OSTREL_FROM_CLIENT)
#undef OSTREL_FROM_COMMON
#undef OSTREL_FROM_CLIENT
  AvahiThreadedPoll* NewPoll = Table.avahi_threaded_poll_new();
  if (!NewPoll) throw std::runtime_error("avahi_threaded_poll_new");
  // A poll that was created but did not start is freed before throwing, so nothing is left half
  // made.
  if (Table.avahi_threaded_poll_start(NewPoll) < 0) {
    Table.avahi_threaded_poll_free(NewPoll);
    throw std::runtime_error("avahi_threaded_poll_start");
  }
  // Set last: a throw anywhere above leaves Api empty and Poll null.
  Api = Table;
  Poll = NewPoll;
}

}  // namespace

bool BindAvahi(std::string& Problem) { return Binding().Run(Bind, Problem); }

const TAvahiApi& Avahi() { return Api; }

AvahiThreadedPoll* AvahiPoll() { return Poll; }

}  // namespace ostrel
