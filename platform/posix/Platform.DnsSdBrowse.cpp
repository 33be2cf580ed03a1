#include "platform/Platform.DnsSdBrowse.h"

#include <cstring>
#include <string>

#include "platform/posix/Platform.Avahi.h"

namespace ostrel {
namespace {

// One browse. The Avahi side (client, counters) is guarded by the poll's
// lock, under which every callback below runs.
struct TAvahiBrowse {
  TDnsSdCollector Collector;
  AvahiClient* Client = nullptr;
  int Resolving = 0;       // resolvers that have not ended yet
  bool AllForNow = false;  // the browser has reported what it knows
};

std::string AvahiText(int Error) { return Avahi().avahi_strerror(Error); }

void FinishedWithError(TAvahiBrowse& Browse, int Error) {
  Browse.Collector.Finished(AvahiStatus(Error), AvahiText(Error));
}

// Everything known has been reported once the browser says so and the last
// resolution has ended.
void CheckDone(TAvahiBrowse& Browse) {
  if (Browse.AllForNow && Browse.Resolving == 0) Browse.Collector.Finished(0);
}

TResolvedAddress FromAvahi(const AvahiAddress& Address, AvahiIfIndex Interface) {
  TResolvedAddress Result;
  if (Address.proto == AVAHI_PROTO_INET) {
    Result.Family = TAddressFamily::afInet;
    std::memcpy(Result.Bytes, &Address.data.ipv4.address, 4);  // network order already
  } else {
    Result.Family = TAddressFamily::afInet6;
    std::memcpy(Result.Bytes, Address.data.ipv6.address, 16);
    // fe80::/10 means nothing without the interface it was seen on.
    if (Result.Bytes[0] == 0xFE && (Result.Bytes[1] & 0xC0) == 0x80 && Interface > 0)
      Result.ScopeId = static_cast<uint32_t>(Interface);
  }
  return Result;
}

void Resolved(AvahiServiceResolver* Resolver, AvahiIfIndex Interface, AvahiProtocol, AvahiResolverEvent Event,
              const char* Name, const char*, const char*, const char* Host, const AvahiAddress* Address,
              uint16_t Port, AvahiStringList*, AvahiLookupResultFlags, void* User) {
  auto& Browse = *static_cast<TAvahiBrowse*>(User);
  if (Event == AVAHI_RESOLVER_FOUND && Name) {
    TDnsSdService Service{Name, Host ? Host : "", Port, {}};
    if (Address) Service.Addresses.push_back(FromAvahi(*Address, Interface));
    Browse.Collector.Found(Service);
  }
  // A resolver that failed (usually a time-out) only loses that instance.
  Avahi().avahi_service_resolver_free(Resolver);
  --Browse.Resolving;
  CheckDone(Browse);
}

void BrowserEvent(AvahiServiceBrowser*, AvahiIfIndex Interface, AvahiProtocol Protocol, AvahiBrowserEvent Event,
                  const char* Name, const char* Type, const char* Domain, AvahiLookupResultFlags, void* User) {
  auto& Browse = *static_cast<TAvahiBrowse*>(User);
  switch (Event) {
    case AVAHI_BROWSER_NEW:
      // The address of the protocol the instance was seen on.
      if (Avahi().avahi_service_resolver_new(Browse.Client, Interface, Protocol, Name, Type, Domain, Protocol,
                                             static_cast<AvahiLookupFlags>(0), Resolved, &Browse))
        ++Browse.Resolving;
      break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
      Browse.AllForNow = true;
      CheckDone(Browse);
      break;
    case AVAHI_BROWSER_FAILURE:
      FinishedWithError(Browse, Avahi().avahi_client_errno(Browse.Client));
      break;
    default:  // removals and the cache's end change nothing here
      break;
  }
}

// Also called inside avahi_client_new, before Browse.Client is set.
void ClientChanged(AvahiClient* Client, AvahiClientState State, void* User) {
  if (State == AVAHI_CLIENT_FAILURE)
    FinishedWithError(*static_cast<TAvahiBrowse*>(User), Avahi().avahi_client_errno(Client));
}

}  // namespace

uint32_t BrowseDnsSd(const std::string& Type, const std::string& Domain, uint32_t TimeoutMs,
                     std::vector<TDnsSdService>& Services, std::string& Problem, const TDnsSdStop& Stop) {
  Services.clear();
  Problem.clear();
  std::string Missing;
  if (!BindAvahi(Missing)) {
    Problem = "the Avahi client library is not usable (" + Missing + ")";
    return kDnsSdUnavailable;
  }
  TAvahiBrowse Browse;
  {
    TAvahiLock Lock;
    // Without NO_FAIL: a daemon that is not there is an answer, not something
    // to wait for.
    int Error = 0;
    Browse.Client = Avahi().avahi_client_new(Avahi().avahi_threaded_poll_get(AvahiPoll()),
                                             static_cast<AvahiClientFlags>(0), ClientChanged, &Browse, &Error);
    if (!Browse.Client) {
      Problem = "no Avahi daemon in reach (" + AvahiText(Error) + ")";
      return kDnsSdUnavailable;
    }
    if (!Avahi().avahi_service_browser_new(Browse.Client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, Type.c_str(),
                                           Domain.c_str(), static_cast<AvahiLookupFlags>(0), BrowserEvent, &Browse)) {
      const int Error = Avahi().avahi_client_errno(Browse.Client);
      Avahi().avahi_client_free(Browse.Client);
      Problem = AvahiText(Error);
      return AvahiStatus(Error);
    }
  }
  const uint32_t Status = Browse.Collector.Wait(TimeoutMs, Stop, Problem);
  {
    // Frees the browser and the resolvers with it; under the lock, none of
    // their callbacks can be running or come later.
    TAvahiLock Lock;
    Avahi().avahi_client_free(Browse.Client);
  }
  Services = Browse.Collector.Take();
  return Status;
}

bool DnsSdIsDaemon() { return true; }

}  // namespace ostrel
