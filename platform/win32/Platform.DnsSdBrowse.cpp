#include "platform/Platform.DnsSdBrowse.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Platform.DnsSd.h"
#include "platform/Platform.Library.h"
#include "platform/win32/Platform.DnsApi.h"

namespace ostrel {
namespace {

// Older systems and Wine lack these; then there is no browsing.
struct TBrowseApi {
  decltype(&::DnsServiceBrowse) DnsServiceBrowse = nullptr;
  decltype(&::DnsServiceBrowseCancel) DnsServiceBrowseCancel = nullptr;
  decltype(&::DnsServiceResolve) DnsServiceResolve = nullptr;
  decltype(&::DnsServiceResolveCancel) DnsServiceResolveCancel = nullptr;
  decltype(&::DnsServiceFreeInstance) DnsServiceFreeInstance = nullptr;
  decltype(&::DnsFree) DnsFree = nullptr;
};

// Written once by the successful binding, read-only afterwards; trivially
// destructible, since the DNS client's threads may report while the process
// ends.
TBrowseApi Api;

TLibraryBinding& Binding() {
  static TLibraryBinding Instance;
  return Instance;
}

void BindBrowseApi() {
  TBrowseApi Table;
  BindDnsApiEntry("DnsServiceBrowse", Table.DnsServiceBrowse);
  BindDnsApiEntry("DnsServiceBrowseCancel", Table.DnsServiceBrowseCancel);
  BindDnsApiEntry("DnsServiceResolve", Table.DnsServiceResolve);
  BindDnsApiEntry("DnsServiceResolveCancel", Table.DnsServiceResolveCancel);
  BindDnsApiEntry("DnsServiceFreeInstance", Table.DnsServiceFreeInstance);
  BindDnsApiEntry("DnsFree", Table.DnsFree);
  Api = Table;
}

// One DnsServiceResolve; the request and its name stay in place until the
// browse ends.
struct TResolve {
  std::wstring Name;
  DNS_SERVICE_RESOLVE_REQUEST Request{};
  DNS_SERVICE_CANCEL Cancel{};
  bool Pending = false;
};

// The browses under way, guarded by Lock, in a list whose head is trivially
// destructible: the system's callbacks may come after a browse has ended (a
// cancel completes late), even while the process ends, so they get a number
// as their context and look it up here instead of following a pointer.
struct TBrowse {
  uint32_t Id = 0;
  TDnsSdCollector Collector;
  std::wstring Suffix;  // "._type._tcp.domain", what follows an instance's label
  std::set<std::wstring> Seen;
  std::vector<std::unique_ptr<TResolve>> Resolves;
  TBrowse* Next = nullptr;
};
TBrowse* Live = nullptr;
uint32_t LastId = 0;
// Recursive: a resolve is started from a callback, and should the system
// answer it at once, that answer finds the lock held.
std::recursive_mutex Lock;

// The browse's id in the upper half; 0 below for the browse itself, else the
// resolve's position + 1.
void* Context(const TBrowse& Browse, std::size_t Resolve) {
  return reinterpret_cast<void*>((static_cast<uintptr_t>(Browse.Id) << 32) | Resolve);
}
static_assert(sizeof(uintptr_t) == 8);

// Under Lock: the browse a context belongs to, if it is still under way.
TBrowse* Find(void* Context, std::size_t& Resolve) {
  const auto Value = reinterpret_cast<uintptr_t>(Context);
  Resolve = static_cast<std::size_t>(Value & 0xFFFFFFFFu);
  for (TBrowse* Browse = Live; Browse; Browse = Browse->Next)
    if (Browse->Id == Value >> 32) return Resolve <= Browse->Resolves.size() ? Browse : nullptr;
  return nullptr;
}

bool EndsWithNoCase(const std::wstring& Text, const std::wstring& Suffix) {
  if (Text.size() < Suffix.size()) return false;
  for (std::size_t I = 0; I < Suffix.size(); ++I) {
    wchar_t A = Text[Text.size() - Suffix.size() + I], B = Suffix[I];
    if (A >= L'A' && A <= L'Z') A = static_cast<wchar_t>(A - L'A' + L'a');
    if (B >= L'A' && B <= L'Z') B = static_cast<wchar_t>(B - L'A' + L'a');
    if (A != B) return false;
  }
  return true;
}

// The label of a full instance name of the browsed type; empty when it is
// not one.
std::wstring Label(std::wstring Full, const std::wstring& Suffix) {
  if (!Full.empty() && Full.back() == L'.') Full.pop_back();
  if (Full.size() <= Suffix.size() || !EndsWithNoCase(Full, Suffix)) return {};
  return Full.substr(0, Full.size() - Suffix.size());
}

VOID WINAPI Resolved(DWORD Status, PVOID Context, PDNS_SERVICE_INSTANCE Instance) {
  {
    std::lock_guard<std::recursive_mutex> Guard(Lock);
    std::size_t Index = 0;
    if (TBrowse* Found = Find(Context, Index); Found && Index > 0 && Found->Resolves[Index - 1]->Pending) {
      TBrowse& Browse = *Found;
      Browse.Resolves[Index - 1]->Pending = false;
      const std::wstring Name = Instance && Instance->pszInstanceName ? Label(Instance->pszInstanceName, Browse.Suffix)
                                                                       : std::wstring();
      if (Status == ERROR_SUCCESS && !Name.empty()) {
        TDnsSdService Service{WideToUtf8(Name), Instance->pszHostName ? WideToUtf8(Instance->pszHostName) : "",
                              Instance->wPort, {}};
        if (Instance->ip4Address && *Instance->ip4Address) {
          TResolvedAddress Address;
          std::memcpy(Address.Bytes, Instance->ip4Address, 4);  // IP4_ADDRESS: network order
          Service.Addresses.push_back(Address);
        }
        if (Instance->ip6Address) {
          TResolvedAddress Address;
          Address.Family = TAddressFamily::afInet6;
          std::memcpy(Address.Bytes, Instance->ip6Address->IP6Byte, 16);
          // fe80::/10 means nothing without the interface it was seen on.
          if (Address.Bytes[0] == 0xFE && (Address.Bytes[1] & 0xC0) == 0x80)
            Address.ScopeId = Instance->dwInterfaceIndex;
          static constexpr uint8_t kNone[16] = {};
          if (std::memcmp(Address.Bytes, kNone, 16) != 0) Service.Addresses.push_back(Address);
        }
        Browse.Collector.Found(Service);
      }
    }
  }
  if (Instance) Api.DnsServiceFreeInstance(Instance);
}
static_assert(std::is_same_v<decltype(&Resolved), PDNS_SERVICE_RESOLVE_COMPLETE>);

// Under Lock. Each instance name is resolved once per browse.
void StartResolve(TBrowse& Browse, const std::wstring& FullName) {
  if (Label(FullName, Browse.Suffix).empty() || !Browse.Seen.insert(FullName).second) return;
  auto Resolve = std::make_unique<TResolve>();
  Resolve->Name = FullName;
  Resolve->Request.Version = DNS_QUERY_REQUEST_VERSION1;
  Resolve->Request.InterfaceIndex = 0;  // all interfaces
  Resolve->Request.QueryName = Resolve->Name.data();
  Resolve->Request.pResolveCompletionCallback = Resolved;
  Resolve->Pending = true;
  TResolve& Started = *Resolve;
  Browse.Resolves.push_back(std::move(Resolve));
  Started.Request.pQueryContext = Context(Browse, Browse.Resolves.size());
  if (Api.DnsServiceResolve(&Started.Request, &Started.Cancel) != kDnsSdPending) Started.Pending = false;
}

// The browse reports the instances' names as PTR records; a record with TTL
// 0 says an instance has gone.
VOID WINAPI BrowseReported(DWORD Status, PVOID Context, PDNS_RECORD Records) {
  {
    std::lock_guard<std::recursive_mutex> Guard(Lock);
    std::size_t Index = 0;
    if (TBrowse* Found = Find(Context, Index); Found && Index == 0) {
      TBrowse& Browse = *Found;
      if (Status == ERROR_SUCCESS) {
        for (auto* Record = reinterpret_cast<PDNS_RECORDW>(Records); Record; Record = Record->pNext) {
          if (Record->wType == DNS_TYPE_PTR && Record->dwTtl != 0 && Record->Data.PTR.pNameHost)
            StartResolve(Browse, Record->Data.PTR.pNameHost);
        }
      } else if (Status != ERROR_CANCELLED) {
        Browse.Collector.Finished(Status, "DnsServiceBrowse reported an error");
      }
    }
  }
  if (Records) Api.DnsFree(Records, DnsFreeRecordList);
}
static_assert(std::is_same_v<decltype(&BrowseReported), PDNS_SERVICE_BROWSE_CALLBACK>);

}  // namespace

uint32_t BrowseDnsSd(const std::string& Type, const std::string& Domain, uint32_t TimeoutMs,
                     std::vector<TDnsSdService>& Services, std::string& Problem, const TDnsSdStop& Stop) {
  Services.clear();
  Problem.clear();
  std::string Missing;
  if (!Binding().Run(BindBrowseApi, Missing)) {
    Problem = Missing == "dnsapi.dll" ? "dnsapi.dll cannot be loaded" : "dnsapi.dll has no " + Missing;
    return kDnsSdUnavailable;
  }
  TBrowse Browse;
  Browse.Suffix = Utf8ToWide("." + Type + "." + Domain);
  const std::wstring Query = Utf8ToWide(Type + "." + Domain);
  DNS_SERVICE_BROWSE_REQUEST Request{};
  Request.Version = DNS_QUERY_REQUEST_VERSION1;
  Request.InterfaceIndex = 0;  // all interfaces
  Request.QueryName = Query.c_str();
  Request.pBrowseCallback = BrowseReported;
  DNS_SERVICE_CANCEL Cancel{};
  {
    std::lock_guard<std::recursive_mutex> Guard(Lock);
    Browse.Id = ++LastId;
    Browse.Next = Live;
    Live = &Browse;
  }
  Request.pQueryContext = Context(Browse, 0);
  const DNS_STATUS Started = Api.DnsServiceBrowse(&Request, &Cancel);
  uint32_t Status = 0;
  if (Started == kDnsSdPending) {
    Status = Browse.Collector.Wait(TimeoutMs, Stop, Problem);
  } else {
    Status = static_cast<uint32_t>(Started);
    Problem = "DnsServiceBrowse failed";
  }
  // From here on no callback reaches this browse; what is still running is
  // cancelled.
  std::vector<TResolve*> Pending;
  {
    std::lock_guard<std::recursive_mutex> Guard(Lock);
    for (TBrowse** Link = &Live; *Link; Link = &(*Link)->Next) {
      if (*Link == &Browse) {
        *Link = Browse.Next;
        break;
      }
    }
    for (const auto& Resolve : Browse.Resolves)
      if (Resolve->Pending) Pending.push_back(Resolve.get());
  }
  if (Started == kDnsSdPending) Api.DnsServiceBrowseCancel(&Cancel);
  for (TResolve* Resolve : Pending) Api.DnsServiceResolveCancel(&Resolve->Cancel);
  Services = Browse.Collector.Take();
  return Status;
}

bool DnsSdIsDaemon() { return false; }

}  // namespace ostrel
