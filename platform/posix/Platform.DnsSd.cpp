#include "platform/Platform.DnsSd.h"

#include <string>

#include "platform/posix/Platform.Avahi.h"

namespace ostrel {
namespace {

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
  AvahiClient* Client = nullptr;
  TDnsSdCompletion Completion = nullptr;
  TAvahiRequest* Requests = nullptr;
};
TAvahiState State;

uint32_t ClientStatus(AvahiClient* Client) {
  return AvahiStatus(Client ? Avahi().avahi_client_errno(Client) : AVAHI_ERR_BAD_STATE);
}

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
      Report(Request, AvahiStatus(AVAHI_ERR_COLLISION));
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      Report(Request, ClientStatus(Avahi().avahi_entry_group_get_client(Group)));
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
    if (Request->Owed && Request->Group && Avahi().avahi_entry_group_get_client(Request->Group) == Client)
      Report(Request, ClientStatus(Client));
  }
}

bool Connected(AvahiClient* Client) {
  const AvahiClientState ClientState = Avahi().avahi_client_get_state(Client);
  return ClientState == AVAHI_CLIENT_S_RUNNING || ClientState == AVAHI_CLIENT_S_REGISTERING ||
         ClientState == AVAHI_CLIENT_S_COLLISION;
}

// Under the poll lock. A failed client is replaced: freeing it frees its entry
// groups, so the requests forget theirs first.
bool ConnectLocked() {
  if (State.Client && Avahi().avahi_client_get_state(State.Client) == AVAHI_CLIENT_FAILURE) {
    for (TAvahiRequest* Request = State.Requests; Request; Request = Request->Next) {
      Request->Group = nullptr;
      Request->Owed = false;
    }
    Avahi().avahi_client_free(State.Client);
    State.Client = nullptr;
  }
  if (!State.Client) {
    // NO_FAIL: a daemon that is not there yet is waited for in the
    // background; without a bus the client cannot be made at all.
    int Error = 0;
    State.Client = Avahi().avahi_client_new(Avahi().avahi_threaded_poll_get(AvahiPoll()), AVAHI_CLIENT_NO_FAIL,
                                            ClientChanged, nullptr, &Error);
    if (!State.Client) return false;
  }
  return Connected(State.Client);
}

class TAvahiDnsSd final : public IDnsSd {
public:
  bool Bind(TDnsSdCompletion Completion) override {
    std::string Problem;
    if (!BindAvahi(Problem)) return false;
    TAvahiLock Lock;
    if (!ConnectLocked()) return false;
    if (!State.Completion) State.Completion = Completion;
    return true;
  }

  TDnsSdInstance* ConstructInstance(const std::string& InstanceName, const std::string& HostName, uint16_t Port,
                                    uint32_t& Error) override {
    TAvahiInstance Parts;
    if (!SplitInstanceName(InstanceName, Parts)) {
      Error = AvahiStatus(AVAHI_ERR_INVALID_SERVICE_NAME);
      return nullptr;
    }
    Parts.Host = HostName;
    Parts.Port = Port;
    return reinterpret_cast<TDnsSdInstance*>(new TAvahiInstance(std::move(Parts)));
  }

  void FreeInstance(TDnsSdInstance* Instance) override { delete reinterpret_cast<TAvahiInstance*>(Instance); }

  TDnsSdRequest* NewRequest(TDnsSdInstance* Instance, void* Context) override {
    auto* Request = new TAvahiRequest{reinterpret_cast<const TAvahiInstance*>(Instance), Context};
    TAvahiLock Lock;
    Request->Next = State.Requests;
    if (State.Requests) State.Requests->Prev = Request;
    State.Requests = Request;
    return reinterpret_cast<TDnsSdRequest*>(Request);
  }

  void FreeRequest(TDnsSdRequest* Handle) override {
    auto* Request = reinterpret_cast<TAvahiRequest*>(Handle);
    {
      TAvahiLock Lock;
      // Freed under the lock, the group cannot call back any more.
      if (Request->Group) Avahi().avahi_entry_group_free(Request->Group);
      if (Request->Prev) Request->Prev->Next = Request->Next;
      else State.Requests = Request->Next;
      if (Request->Next) Request->Next->Prev = Request->Prev;
    }
    delete Request;
  }

  uint32_t Register(TDnsSdRequest* Handle) override {
    auto* Request = reinterpret_cast<TAvahiRequest*>(Handle);
    const TAvahiInstance& Instance = *Request->Instance;
    TAvahiLock Lock;
    if (Request->Group) {
      Avahi().avahi_entry_group_free(Request->Group);
      Request->Group = nullptr;
    }
    Request->Owed = false;
    if (!State.Client) return AvahiStatus(AVAHI_ERR_BAD_STATE);
    AvahiEntryGroup* Group = Avahi().avahi_entry_group_new(State.Client, GroupChanged, Request);
    if (!Group) return ClientStatus(State.Client);
    // No TXT strings: Avahi adds the empty record DNS-SD asks for.
    int Result = Avahi().avahi_entry_group_add_service_strlst(
        Group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), Instance.Name.c_str(),
        Instance.Type.c_str(), Instance.Domain.c_str(), Instance.Host.c_str(), Instance.Port, nullptr);
    if (Result >= 0) {
      // The state changes arrive on the poll thread, which waits for the lock.
      Request->Owed = true;
      Result = Avahi().avahi_entry_group_commit(Group);
    }
    if (Result < 0) {
      Request->Owed = false;
      Avahi().avahi_entry_group_free(Group);
      return AvahiStatus(Result);
    }
    Request->Group = Group;
    return kDnsSdPending;
  }

  // Withdraws at once; the group itself goes with the request.
  uint32_t DeRegister(TDnsSdRequest* Handle) override {
    auto* Request = reinterpret_cast<TAvahiRequest*>(Handle);
    TAvahiLock Lock;
    Request->Owed = false;
    if (!Request->Group) return 0;
    const int Result = Avahi().avahi_entry_group_reset(Request->Group);
    return Result < 0 ? AvahiStatus(Result) : 0;
  }
};

}  // namespace

IDnsSd& SystemDnsSd() {
  static TAvahiDnsSd Service;
  return Service;
}

}  // namespace ostrel
