#include "platform/Platform.DnsSd.h"

// Avahi's headers (Debian's libavahi-client-dev) only give the entry points
// their types: nothing is linked against Avahi, every function comes from the
// table below.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "platform/Platform.Library.h"

namespace ostrel {
namespace {

constexpr const char* kCommonLibrary = "libavahi-common.so.3";
constexpr const char* kClientLibrary = "libavahi-client.so.3";

#define OSTREL_AVAHI_COMMON_ENTRIES(X) \
  X(avahi_threaded_poll_new)           \
  X(avahi_threaded_poll_free)          \
  X(avahi_threaded_poll_get)           \
  X(avahi_threaded_poll_start)         \
  X(avahi_threaded_poll_lock)          \
  X(avahi_threaded_poll_unlock)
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
  X(avahi_entry_group_get_client)

// Each pointer has the type of Avahi's own declaration.
struct TAvahiApi {
#define OSTREL_ENTRY(Name) decltype(&::Name) Name = nullptr;
  OSTREL_AVAHI_COMMON_ENTRIES(OSTREL_ENTRY)
  OSTREL_AVAHI_CLIENT_ENTRIES(OSTREL_ENTRY)
#undef OSTREL_ENTRY
};

// Written once by the successful binding, read-only afterwards.
TAvahiApi Api;

TLibraryBinding& Binding() {
  static TLibraryBinding Instance;
  return Instance;
}

// What DNS-SD names "label._type._tcp.domain", Avahi takes in three parts.
struct TAvahiInstance {
  std::string Name;
  std::string Type;
  std::string Domain;
  std::string Host;
  uint16_t Port;
};

struct TAvahiRequest {
  const TAvahiInstance* Instance;
  void* Context;
  AvahiEntryGroup* Group = nullptr;  // while registered or being withdrawn
  bool Owed = false;                 // a completion is still to be reported
  TAvahiRequest* Prev = nullptr;     // the live requests, for a client that fails
  TAvahiRequest* Next = nullptr;
};

// The process's connection to the daemon. Everything here is guarded by the
// poll's lock, which the poll thread holds while it runs the callbacks. Only
// trivially destructible members: the poll thread lives until the process
// ends, and its callbacks must never meet a destroyed object.
struct TAvahiState {
  AvahiThreadedPoll* Poll = nullptr;  // set by the binding, never freed
  AvahiClient* Client = nullptr;
  TDnsSdCompletion Completion = nullptr;
  TAvahiRequest* Requests = nullptr;
};
TAvahiState State;

class TPollLock {
public:
  TPollLock() { Api.avahi_threaded_poll_lock(State.Poll); }
  ~TPollLock() { Api.avahi_threaded_poll_unlock(State.Poll); }
  TPollLock(const TPollLock&) = delete;
  TPollLock& operator=(const TPollLock&) = delete;
};

// Avahi's error codes are negative; the contract's statuses are not.
uint32_t Status(int AvahiError) {
  return AvahiError < 0 ? static_cast<uint32_t>(-AvahiError) : static_cast<uint32_t>(-AVAHI_ERR_FAILURE);
}

uint32_t ClientStatus(AvahiClient* Client) { return Status(Client ? Api.avahi_client_errno(Client) : AVAHI_ERR_BAD_STATE); }

// "label._type._tcp.domain" (or "._udp."): the label is whatever stands before
// the type's two labels.
bool SplitInstanceName(const std::string& Full, TAvahiInstance& Instance) {
  std::size_t Proto = Full.find("._tcp.");
  if (Proto == std::string::npos) Proto = Full.find("._udp.");
  if (Proto == std::string::npos || Proto == 0) return false;
  const std::size_t Type = Full.rfind("._", Proto - 1);
  if (Type == std::string::npos || Type == 0) return false;
  Instance.Name = Full.substr(0, Type);
  Instance.Type = Full.substr(Type + 1, Proto + 5 - (Type + 1));
  Instance.Domain = Full.substr(Proto + 6);
  return !Instance.Domain.empty();
}

void Report(TAvahiRequest* Request, uint32_t Status) {
  Request->Owed = false;
  if (State.Completion) State.Completion(Status, Request->Context);
}

// On the poll thread, under its lock; also inside avahi_entry_group_new,
// before anything is owed.
void GroupChanged(AvahiEntryGroup* Group, AvahiEntryGroupState GroupState, void* User) {
  auto* Request = static_cast<TAvahiRequest*>(User);
  if (!Request->Owed) return;
  switch (GroupState) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      Report(Request, 0);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:
      Report(Request, Status(AVAHI_ERR_COLLISION));
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      Report(Request, ClientStatus(Api.avahi_entry_group_get_client(Group)));
      break;
    default:  // not committed yet, or still probing
      break;
  }
}

// A client fails for good when the daemon or the bus goes away; no entry
// group of it will report again, so whatever it still owes fails now.
void ClientChanged(AvahiClient* Client, AvahiClientState ClientState, void*) {
  if (ClientState != AVAHI_CLIENT_FAILURE) return;
  for (TAvahiRequest* Request = State.Requests; Request; Request = Request->Next) {
    if (Request->Owed && Request->Group && Api.avahi_entry_group_get_client(Request->Group) == Client)
      Report(Request, ClientStatus(Client));
  }
}

bool Connected(AvahiClient* Client) {
  const AvahiClientState ClientState = Api.avahi_client_get_state(Client);
  return ClientState == AVAHI_CLIENT_S_RUNNING || ClientState == AVAHI_CLIENT_S_REGISTERING ||
         ClientState == AVAHI_CLIENT_S_COLLISION;
}

// Under the poll lock. A failed client is replaced: freeing it frees its entry
// groups, so the requests forget theirs first.
bool ConnectLocked() {
  if (State.Client && Api.avahi_client_get_state(State.Client) == AVAHI_CLIENT_FAILURE) {
    for (TAvahiRequest* Request = State.Requests; Request; Request = Request->Next) {
      Request->Group = nullptr;
      Request->Owed = false;
    }
    Api.avahi_client_free(State.Client);
    State.Client = nullptr;
  }
  if (!State.Client) {
    // NO_FAIL: a daemon that is not there yet is waited for in the
    // background; without a bus the client cannot be made at all.
    int Error = 0;
    State.Client = Api.avahi_client_new(Api.avahi_threaded_poll_get(State.Poll), AVAHI_CLIENT_NO_FAIL,
                                         ClientChanged, nullptr, &Error);
    if (!State.Client) return false;
  }
  return Connected(State.Client);
}

template <typename TFunction>
void Resolve(void* Library, const char* Name, TFunction& Entry) {
  void* Address = dlsym(Library, Name);
  if (!Address) throw std::runtime_error(Name);
  Entry = reinterpret_cast<TFunction>(Address);
}

// The libraries stay loaded and the poll thread runs for the rest of the
// process.
void BindAvahi() {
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
  AvahiThreadedPoll* Poll = Table.avahi_threaded_poll_new();
  if (!Poll) throw std::runtime_error("avahi_threaded_poll_new");
  if (Table.avahi_threaded_poll_start(Poll) < 0) {
    Table.avahi_threaded_poll_free(Poll);
    throw std::runtime_error("avahi_threaded_poll_start");
  }
  Api = Table;
  State.Poll = Poll;
}

class TAvahiDnsSd final : public IDnsSd {
public:
  bool Bind(TDnsSdCompletion Completion) override {
    std::string Error;
    if (!Binding().Run(BindAvahi, Error)) return false;
    TPollLock Lock;
    if (!ConnectLocked()) return false;
    if (!State.Completion) State.Completion = Completion;
    return true;
  }

  TDnsSdInstance* ConstructInstance(const std::string& InstanceName, const std::string& HostName, uint16_t Port,
                                    uint32_t& Error) override {
    TAvahiInstance Parts;
    if (!SplitInstanceName(InstanceName, Parts)) {
      Error = Status(AVAHI_ERR_INVALID_SERVICE_NAME);
      return nullptr;
    }
    Parts.Host = HostName;
    Parts.Port = Port;
    return reinterpret_cast<TDnsSdInstance*>(new TAvahiInstance(std::move(Parts)));
  }

  void FreeInstance(TDnsSdInstance* Instance) override { delete reinterpret_cast<TAvahiInstance*>(Instance); }

  TDnsSdRequest* NewRequest(TDnsSdInstance* Instance, void* Context) override {
    auto* Request = new TAvahiRequest{reinterpret_cast<const TAvahiInstance*>(Instance), Context};
    TPollLock Lock;
    Request->Next = State.Requests;
    if (State.Requests) State.Requests->Prev = Request;
    State.Requests = Request;
    return reinterpret_cast<TDnsSdRequest*>(Request);
  }

  void FreeRequest(TDnsSdRequest* Handle) override {
    auto* Request = reinterpret_cast<TAvahiRequest*>(Handle);
    {
      TPollLock Lock;
      // Freed under the lock, the group cannot call back any more.
      if (Request->Group) Api.avahi_entry_group_free(Request->Group);
      if (Request->Prev) Request->Prev->Next = Request->Next;
      else State.Requests = Request->Next;
      if (Request->Next) Request->Next->Prev = Request->Prev;
    }
    delete Request;
  }

  uint32_t Register(TDnsSdRequest* Handle) override {
    auto* Request = reinterpret_cast<TAvahiRequest*>(Handle);
    const TAvahiInstance& Instance = *Request->Instance;
    TPollLock Lock;
    if (Request->Group) {
      Api.avahi_entry_group_free(Request->Group);
      Request->Group = nullptr;
    }
    Request->Owed = false;
    if (!State.Client) return Status(AVAHI_ERR_BAD_STATE);
    AvahiEntryGroup* Group = Api.avahi_entry_group_new(State.Client, GroupChanged, Request);
    if (!Group) return ClientStatus(State.Client);
    // No TXT strings: Avahi adds the empty record DNS-SD asks for.
    int Result = Api.avahi_entry_group_add_service_strlst(
        Group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), Instance.Name.c_str(),
        Instance.Type.c_str(), Instance.Domain.c_str(), Instance.Host.c_str(), Instance.Port, nullptr);
    if (Result >= 0) {
      // The state changes arrive on the poll thread, which waits for the lock.
      Request->Owed = true;
      Result = Api.avahi_entry_group_commit(Group);
    }
    if (Result < 0) {
      Request->Owed = false;
      Api.avahi_entry_group_free(Group);
      return Status(Result);
    }
    Request->Group = Group;
    return kDnsSdPending;
  }

  // Withdraws at once; the group itself goes with the request.
  uint32_t DeRegister(TDnsSdRequest* Handle) override {
    auto* Request = reinterpret_cast<TAvahiRequest*>(Handle);
    TPollLock Lock;
    Request->Owed = false;
    if (!Request->Group) return 0;
    const int Result = Api.avahi_entry_group_reset(Request->Group);
    return Result < 0 ? Status(Result) : 0;
  }
};

}  // namespace

IDnsSd& SystemDnsSd() {
  static TAvahiDnsSd Service;
  return Service;
}

}  // namespace ostrel
