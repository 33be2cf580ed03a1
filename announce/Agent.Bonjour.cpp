#include "announce/Agent.Bonjour.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <unordered_map>

#include "core/Agent.Identity.h"

namespace ostrel {

namespace {

// How long Unregister waits for each of the system's completions; after that
// it goes on regardless.
constexpr uint32_t kCompletionWaitMs = 2000;

void* TicketContext(uint64_t Ticket) { return reinterpret_cast<void*>(static_cast<uintptr_t>(Ticket)); }

}  // namespace

// Which object holds which registration. A completion finds its object here,
// under the lock, or finds nothing once the registration has been withdrawn
// (or the object destroyed): a late completion then does no harm. Tickets are
// never reused, so a new object at an old address is not mistaken for the old
// one.
struct TBonjourRoutes {
  std::mutex Lock;
  std::unordered_map<uint64_t, TBonjour*> Live;
  uint64_t Last = 0;

  // Never destroyed: a completion may still arrive on a DNS-SD thread while
  // the process ends and runs its static destructors.
  static TBonjourRoutes& Get() {
    alignas(TBonjourRoutes) static unsigned char Storage[sizeof(TBonjourRoutes)];
    static TBonjourRoutes* const Routes = new (Storage) TBonjourRoutes;
    return *Routes;
  }

  uint64_t Add(TBonjour* Owner) {
    std::lock_guard<std::mutex> Guard(Lock);
    Live.emplace(++Last, Owner);
    return Last;
  }

  // Once this returns, no completion reaches the ticket's owner: one that is
  // running has finished, later ones find nothing.
  void Remove(uint64_t Ticket) {
    std::lock_guard<std::mutex> Guard(Lock);
    Live.erase(Ticket);
  }

  static void Complete(uint32_t Status, void* Context) {
    TBonjourRoutes& Routes = Get();
    std::lock_guard<std::mutex> Guard(Routes.Lock);
    const auto Found = Routes.Live.find(reinterpret_cast<uintptr_t>(Context));
    if (Found != Routes.Live.end()) Found->second->Completed(Status);
  }
};

std::string BonjourInstanceName(const std::string& HostName) {
  std::string Label = HostName;
  std::replace(Label.begin(), Label.end(), '.', '-');
  return Label + "." + kBonjourServiceType + "." + kBonjourDomain;
}

std::string BonjourTargetHost(const std::string& HostName) { return HostName + "." + kBonjourDomain; }

TBonjour::TBonjour() : TBonjour(SystemDnsSd()) {}

TBonjour::TBonjour(IDnsSd& Service)
    : FService(Service),
      FInstance(nullptr, TDnsSdInstanceFree{&Service}),
      FRequest(nullptr, TDnsSdRequestFree{&Service}),
      FDone(TEventReset::erManual, true) {
  // Made before any registration, so that it outlives every object using it.
  TBonjourRoutes::Get();
}

TBonjour::~TBonjour() { Unregister(); }

void TBonjour::Register(uint16_t Port) {
  Unregister();
  if (Port == 0 || !FService.Bind(&TBonjourRoutes::Complete)) return;

  const std::string Host = ComputerName();
  uint32_t Error = 0;
  FInstance.reset(FService.ConstructInstance(BonjourInstanceName(Host), BonjourTargetHost(Host), Port, Error));
  if (!FInstance) {
    std::lock_guard<std::mutex> Guard(FLock);
    FState = TBonjourState::bsFailed;
    FError = Error;
    return;
  }

  FTicket = TBonjourRoutes::Get().Add(this);
  FRequest.reset(FService.NewRequest(FInstance.get(), TicketContext(FTicket)));
  FPort = Port;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FState = TBonjourState::bsPending;
  }
  FDone.Reset();

  const uint32_t Result = FService.Register(FRequest.get());
  if (Result == kDnsSdPending) return;  // the completion tells the outcome

  TBonjourRoutes::Get().Remove(FTicket);
  FTicket = 0;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FState = TBonjourState::bsFailed;
    FError = Result;
  }
  FDone.Set();
  FRequest.reset();
  FInstance.reset();
  FPort = 0;
}

void TBonjour::Unregister() {
  if (!FRequest) return;
  // An outstanding registration completion comes first, if it comes at all.
  WaitForEvents({&FDone}, kCompletionWaitMs);
  FDone.Reset();
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FState = TBonjourState::bsOff;
  }
  if (FService.DeRegister(FRequest.get()) == kDnsSdPending) WaitForEvents({&FDone}, kCompletionWaitMs);
  // From here on nothing reports to this object, even if the system does.
  TBonjourRoutes::Get().Remove(FTicket);
  FTicket = 0;
  FDone.Set();
  FRequest.reset();
  FInstance.reset();
  FPort = 0;
}

TBonjourState TBonjour::State() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FState;
}

uint32_t TBonjour::LastError() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FError;
}

// On a DNS-SD thread, under the routes' lock: the object is alive.
void TBonjour::Completed(uint32_t Status) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FError = Status;
    // The registration's latest report decides; one that comes while it is
    // withdrawn changes nothing but the status.
    if (FState != TBonjourState::bsOff) FState = Status == 0 ? TBonjourState::bsRegistered : TBonjourState::bsFailed;
  }
  FDone.Set();
}

}  // namespace ostrel
