#include "platform/Platform.DnsSd.h"

#include <atomic>
#include <string>
#include <type_traits>

#include "platform/Platform.Library.h"
#include "platform/win32/Platform.DnsApi.h"

namespace ostrel {
namespace {

// Older systems lack these four; then nothing is announced.
struct TDnsApi {
  decltype(&::DnsServiceConstructInstance) DnsServiceConstructInstance = nullptr;
  decltype(&::DnsServiceFreeInstance) DnsServiceFreeInstance = nullptr;
  decltype(&::DnsServiceRegister) DnsServiceRegister = nullptr;
  decltype(&::DnsServiceDeRegister) DnsServiceDeRegister = nullptr;
};

// Written once by the successful binding, read-only afterwards. Like the
// routine below, trivially destructible: the DNS client's threads may still
// report while the process ends.
TDnsApi Api;
std::atomic<TDnsSdCompletion> Completion{nullptr};

TLibraryBinding& Binding() {
  static TLibraryBinding Instance;
  return Instance;
}

// The library stays loaded for the rest of the process.
void BindDnsApi() {
  TDnsApi Table;
  BindDnsApiEntry("DnsServiceConstructInstance", Table.DnsServiceConstructInstance);
  BindDnsApiEntry("DnsServiceFreeInstance", Table.DnsServiceFreeInstance);
  BindDnsApiEntry("DnsServiceRegister", Table.DnsServiceRegister);
  BindDnsApiEntry("DnsServiceDeRegister", Table.DnsServiceDeRegister);
  Api = Table;
}

// On a thread of the DNS client, for registration and deregistration alike.
VOID WINAPI RegisterCompleted(DWORD Status, PVOID Context, PDNS_SERVICE_INSTANCE Instance) {
  // The system's own copy of the instance, not the one the request holds.
  if (Instance) Api.DnsServiceFreeInstance(Instance);
  if (const TDnsSdCompletion Routine = Completion.load(std::memory_order_acquire)) Routine(Status, Context);
}
static_assert(std::is_same_v<decltype(&RegisterCompleted), PDNS_SERVICE_REGISTER_COMPLETE>);

PDNS_SERVICE_INSTANCE Native(TDnsSdInstance* Instance) { return reinterpret_cast<PDNS_SERVICE_INSTANCE>(Instance); }
PDNS_SERVICE_REGISTER_REQUEST Native(TDnsSdRequest* Request) {
  return reinterpret_cast<PDNS_SERVICE_REGISTER_REQUEST>(Request);
}

class TWindowsDnsSd final : public IDnsSd {
public:
  bool Bind(TDnsSdCompletion Routine) override {
    std::string Error;
    if (!Binding().Run(BindDnsApi, Error)) return false;
    TDnsSdCompletion None = nullptr;
    Completion.compare_exchange_strong(None, Routine, std::memory_order_acq_rel);
    return true;
  }

  TDnsSdInstance* ConstructInstance(const std::string& InstanceName, const std::string& HostName, uint16_t Port,
                                    uint32_t& Error) override {
    const std::wstring Name = Utf8ToWide(InstanceName);
    const std::wstring Host = Utf8ToWide(HostName);
    // No addresses, priority and weight 0, no properties.
    const PDNS_SERVICE_INSTANCE Instance =
        Api.DnsServiceConstructInstance(Name.c_str(), Host.c_str(), nullptr, nullptr, Port, 0, 0, 0, nullptr, nullptr);
    if (!Instance) Error = GetLastError();
    return reinterpret_cast<TDnsSdInstance*>(Instance);
  }

  void FreeInstance(TDnsSdInstance* Instance) override { Api.DnsServiceFreeInstance(Native(Instance)); }

  TDnsSdRequest* NewRequest(TDnsSdInstance* Instance, void* Context) override {
    auto* Request = new DNS_SERVICE_REGISTER_REQUEST{};  // zero-filled
    Request->Version = 1;  // DNS_QUERY_REQUEST_VERSION1
    Request->InterfaceIndex = 0;  // all interfaces
    Request->pServiceInstance = Native(Instance);
    Request->pRegisterCompletionCallback = RegisterCompleted;
    Request->pQueryContext = Context;
    Request->hCredentials = nullptr;
    Request->unicastEnabled = FALSE;
    return reinterpret_cast<TDnsSdRequest*>(Request);
  }

  void FreeRequest(TDnsSdRequest* Request) override { delete Native(Request); }

  uint32_t Register(TDnsSdRequest* Request) override { return Api.DnsServiceRegister(Native(Request), nullptr); }

  uint32_t DeRegister(TDnsSdRequest* Request) override { return Api.DnsServiceDeRegister(Native(Request), nullptr); }
};

}  // namespace

IDnsSd& SystemDnsSd() {
  static TWindowsDnsSd Service;
  return Service;
}

}  // namespace ostrel
