#include "platform/Platform.DnsSd.h"

#include <sys/time.h>

#include <algorithm>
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

// A registration is wanted from Register to DeRegister. It is announced
// whenever the daemon runs: an entry group does not outlive the daemon, so a
// daemon that restarts (or comes after the agent) gets a new one, with the
// instance's port, which is the port the server listens on now (a new port
// is a new request).
struct TAvahiRequest {
  const TAvahiInstance* Instance;
  void* Context;
  AvahiEntryGroup* Group = nullptr;  // while announced, or being established
  bool Wanted = false;
  bool Owed = false;  // the group's outcome is still to be reported
  bool Away = false;  // that no daemon runs has been reported, until one does
  TAvahiRequest* Prev = nullptr;  // the live requests
  TAvahiRequest* Next = nullptr;
};

// The process's connection to the daemon. Everything here is guarded by the
// poll's lock, which the poll thread holds while it runs the callbacks. Only
// trivially destructible members: the poll thread lives until the process
// ends, and its callbacks must never meet a destroyed object.
struct TAvahiState {
  // One client for the process, made with AVAHI_CLIENT_NO_FAIL: it waits in
  // CONNECTING while no daemon runs and comes back to S_RUNNING when one does,
  // without a thread or a descriptor of its own. Null while no bus could be
  // reached; replaced after a failure (the bus went away).
  AvahiClient* Client = nullptr;
  TDnsSdCompletion Completion = nullptr;
  TAvahiRequest* Requests = nullptr;
  // Runs Settle on the poll thread: the report that no daemon runs for a
  // request made meanwhile, and a new client where there is none.
  AvahiTimeout* Timer = nullptr;
  uint32_t RetryMs = 0;  // before the next try to make a client
};
TAvahiState State;

// While no bus can be reached, a new client is tried after 1 s, then after
// twice as long each time, up to a minute.
constexpr uint32_t kFirstRetryMs = 1000, kLastRetryMs = 60000;

uint32_t ClientStatus(AvahiClient* Client) {
  return AvahiStatus(Client ? Avahi().avahi_client_errno(Client) : AVAHI_ERR_BAD_STATE);
}

bool Running(AvahiClient* Client) {
  return Client && Avahi().avahi_client_get_state(Client) == AVAHI_CLIENT_S_RUNNING;
}

// Why a wanted registration is not announced: no daemon (or no bus), a
// client that failed, or a daemon still establishing its own host name.
uint32_t NotRunningStatus(AvahiClient* Client) {
  if (!Client) return AvahiStatus(AVAHI_ERR_NO_DAEMON);
  switch (Avahi().avahi_client_get_state(Client)) {
    case AVAHI_CLIENT_CONNECTING: return AvahiStatus(AVAHI_ERR_NO_DAEMON);
    case AVAHI_CLIENT_FAILURE: return ClientStatus(Client);
    default: return AvahiStatus(AVAHI_ERR_BAD_STATE);
  }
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

// On the poll thread only: a completion never runs inside a call.
void Report(TAvahiRequest* Request, uint32_t Status) {
  Request->Owed = false;
  if (State.Completion) State.Completion(Status, Request->Context);
}

// Freeing a group withdraws its records from a running daemon at once; no
// callback of it comes afterwards.
void Withdraw(TAvahiRequest* Request) {
  if (Request->Group) Avahi().avahi_entry_group_free(Request->Group);
  Request->Group = nullptr;
  Request->Owed = false;
}

// On the poll thread under its lock; also inside avahi_entry_group_new,
// before anything is owed.
void GroupChanged(AvahiEntryGroup* Group, AvahiEntryGroupState GroupState, void* User) {
  auto* Request = static_cast<TAvahiRequest*>(User);
  if (!Request->Owed) return;
  switch (GroupState) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      Report(Request, 0);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:
      // Another host announces the name: the registration has failed, and
      // stays so until it is withdrawn or the daemon starts anew.
      Report(Request, AvahiStatus(AVAHI_ERR_COLLISION));
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      Report(Request, ClientStatus(Avahi().avahi_entry_group_get_client(Group)));
      break;
    default:  // not committed yet, or still probing
      break;
  }
}

// Hands the instance to a running daemon: kDnsSdPending, the outcome follows
// through GroupChanged; or the error, with nothing left behind.
uint32_t Announce(AvahiClient* Client, TAvahiRequest* Request) {
  const TAvahiInstance& Instance = *Request->Instance;
  AvahiEntryGroup* Group = Avahi().avahi_entry_group_new(Client, GroupChanged, Request);
  if (!Group) return ClientStatus(Client);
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

// On the poll thread: brings every wanted registration in line with the
// daemon. A running daemon gets each one that it lacks; otherwise each one
// is withdrawn, and reported once as not announced, so that nobody waits for
// an outcome that needs a daemon.
void Follow(AvahiClient* Client) {
  const bool IsRunning = Running(Client);
  for (TAvahiRequest* Request = State.Requests; Request; Request = Request->Next) {
    if (!Request->Wanted) continue;
    if (IsRunning) {
      Request->Away = false;
      if (Request->Group) continue;
      const uint32_t Status = Announce(Client, Request);
      if (Status != kDnsSdPending) Report(Request, Status);
    } else {
      // Avahi's own advice while the daemon re-establishes its host name,
      // and the only choice once it has gone.
      Withdraw(Request);
      if (!Request->Away) {
        Request->Away = true;
        Report(Request, NotRunningStatus(Client));
      }
    }
  }
}

// The poll's event loop interface (Avahi's type shares our poll's name).
const ::AvahiPoll* PollApi() { return Avahi().avahi_threaded_poll_get(AvahiPoll()); }

void ArmTimer(uint32_t DelayMs) {
  timeval When{};
  gettimeofday(&When, nullptr);
  When.tv_sec += DelayMs / 1000;
  When.tv_usec += static_cast<suseconds_t>(DelayMs % 1000) * 1000;
  if (When.tv_usec >= 1000000) {
    When.tv_sec += 1;
    When.tv_usec -= 1000000;
  }
  PollApi()->timeout_update(State.Timer, &When);
}

void ClientChanged(AvahiClient* Client, AvahiClientState ClientState, void*);

// Under the poll lock. False when no bus can be reached.
bool MakeClient() {
  int Error = 0;
  State.Client = Avahi().avahi_client_new(PollApi(), AVAHI_CLIENT_NO_FAIL, ClientChanged, nullptr, &Error);
  return State.Client != nullptr;
}

// On the poll thread: replaces a failed client (which cannot be freed inside
// its own callback) or makes the first one, then follows the daemon.
void Settle(AvahiTimeout*, void*) {
  if (State.Client && Avahi().avahi_client_get_state(State.Client) == AVAHI_CLIENT_FAILURE) {
    // Freeing the client frees its groups: the requests forget theirs first.
    for (TAvahiRequest* Request = State.Requests; Request; Request = Request->Next) Request->Group = nullptr;
    Avahi().avahi_client_free(State.Client);
    State.Client = nullptr;
  }
  if (!State.Client) {
    bool AnyWanted = false;
    for (TAvahiRequest* Request = State.Requests; Request; Request = Request->Next) AnyWanted |= Request->Wanted;
    if (AnyWanted && !MakeClient()) {
      State.RetryMs = std::clamp(State.RetryMs * 2, kFirstRetryMs, kLastRetryMs);
      ArmTimer(State.RetryMs);
    }
  }
  if (State.Client) State.RetryMs = 0;
  Follow(State.Client);
}

// On the poll thread. Also inside avahi_client_new, before State.Client is
// set, maybe on another thread: whoever makes the client follows the daemon
// afterwards. A client made with NO_FAIL fails only when the bus goes away.
void ClientChanged(AvahiClient* Client, AvahiClientState ClientState, void*) {
  if (Client != State.Client) return;
  if (ClientState == AVAHI_CLIENT_FAILURE) ArmTimer(kFirstRetryMs);
  Follow(Client);
}

class TAvahiDnsSd final : public IDnsSd {
public:
  bool Bind(TDnsSdCompletion Completion) override {
    std::string Problem;
    if (!BindAvahi(Problem)) return false;
    TAvahiLock Lock;
    if (!State.Completion) State.Completion = Completion;
    if (!State.Timer) State.Timer = PollApi()->timeout_new(PollApi(), nullptr, Settle, nullptr);
    if (!State.Timer) return false;
    // Without a bus there is no client yet; the first registration tries
    // again in the background. Registrations of other objects that waited
    // for a client are announced on the poll thread.
    if (!State.Client && MakeClient()) ArmTimer(0);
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
      // Under the lock, the group cannot call back any more.
      TAvahiLock Lock;
      Withdraw(Request);
      if (Request->Prev) Request->Prev->Next = Request->Next;
      else State.Requests = Request->Next;
      if (Request->Next) Request->Next->Prev = Request->Prev;
    }
    delete Request;
  }

  // With a running daemon the registration starts here; without one it is
  // announced once a daemon runs, and the poll thread reports meanwhile that
  // none does.
  uint32_t Register(TDnsSdRequest* Handle) override {
    auto* Request = reinterpret_cast<TAvahiRequest*>(Handle);
    TAvahiLock Lock;
    Withdraw(Request);
    Request->Wanted = true;
    Request->Away = false;
    if (!Running(State.Client)) {
      ArmTimer(0);
      return kDnsSdPending;
    }
    const uint32_t Status = Announce(State.Client, Request);
    if (Status != kDnsSdPending) Request->Wanted = false;
    return Status;
  }

  // Withdraws at once, also while no daemon runs: nothing is announced again.
  uint32_t DeRegister(TDnsSdRequest* Handle) override {
    auto* Request = reinterpret_cast<TAvahiRequest*>(Handle);
    TAvahiLock Lock;
    Request->Wanted = false;
    Request->Away = false;
    Withdraw(Request);
    return 0;
  }
};

}  // namespace

IDnsSd& SystemDnsSd() {
  static TAvahiDnsSd Service;
  return Service;
}

}  // namespace ostrel
