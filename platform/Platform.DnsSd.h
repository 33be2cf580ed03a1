#pragma once
// DNS-SD registration of one service instance through the system's own
// service, as four operations and a completion:
//
//   ConstructInstance  the instance: its full name, target host and port; no
//                      properties, no addresses, all interfaces
//   Register           hands a request for the instance to the system
//   DeRegister         withdraws it again
//   FreeInstance       (and FreeRequest) give the pieces back
//
// Register and DeRegister answer kDnsSdPending when the outcome follows
// through the completion routine, on a thread of the DNS-SD service, never
// inside the call; any other answer is the final result of that call (0 is
// success). The completion gets the status (0: the service confirmed) and the
// context of the request. It may come late, after the request has been freed,
// so the context must be a value the receiver can check rather than a pointer
// to something freed with the request.
//
// Windows: dnsapi.dll, loaded from the system folder at run time:
// DnsServiceConstructInstance, DnsServiceRegister, DnsServiceDeRegister,
// DnsServiceFreeInstance, with DNS_SERVICE_REGISTER_REQUEST as the request.
// Linux: the Avahi client library (libavahi-client.so.3, libavahi-common.so.3)
// at run time: one client on a threaded poll for the process, an entry group
// per request whose state callback is the completion (established: 0;
// collision or failure: the Avahi error code, made positive). DeRegister
// answers at once there. A registration there follows the daemon from
// Register to DeRegister: while none runs (not yet, or restarting) the
// completion reports that once (AVAHI_ERR_NO_DAEMON's code), and when one runs
// again the instance is announced anew and the outcome reported: a request
// may complete more than once.
#include <cstdint>
#include <memory>
#include <string>

namespace ostrel {

// The system's service instance and registration request, never looked into
// outside their backend.
struct TDnsSdInstance;
struct TDnsSdRequest;

// DNS_REQUEST_PENDING.
inline constexpr uint32_t kDnsSdPending = 9506;

using TDnsSdCompletion = void (*)(uint32_t Status, void* Context);

class IDnsSd {
public:
  virtual ~IDnsSd() = default;

  // Binds the system's DNS-SD functions, once per process: false when the
  // system has none, and then never again. Completion is the one routine
  // through which every request of the process reports; the first successful
  // call's routine is kept. Linux answers true once the library is bound,
  // whether a daemon runs or not.
  virtual bool Bind(TDnsSdCompletion Completion) = 0;

  // Null when the system refuses; Error then holds its code (GetLastError on
  // Windows, the positive Avahi error code on Linux).
  virtual TDnsSdInstance* ConstructInstance(const std::string& InstanceName, const std::string& HostName,
                                            uint16_t Port, uint32_t& Error) = 0;
  virtual void FreeInstance(TDnsSdInstance* Instance) = 0;

  // A request for Instance (which must outlive it) that reports with Context.
  virtual TDnsSdRequest* NewRequest(TDnsSdInstance* Instance, void* Context) = 0;
  // No completion for the request follows once this has returned, except on
  // Windows, where the system may still report a late one: the context rule
  // above is for that.
  virtual void FreeRequest(TDnsSdRequest* Request) = 0;

  virtual uint32_t Register(TDnsSdRequest* Request) = 0;
  virtual uint32_t DeRegister(TDnsSdRequest* Request) = 0;
};

// The system's service, shared by the whole process.
IDnsSd& SystemDnsSd();

// Owners that give an instance or a request back to the service that made it.
struct TDnsSdInstanceFree {
  IDnsSd* Service;
  void operator()(TDnsSdInstance* Instance) const { Service->FreeInstance(Instance); }
};
struct TDnsSdRequestFree {
  IDnsSd* Service;
  void operator()(TDnsSdRequest* Request) const { Service->FreeRequest(Request); }
};
using TDnsSdInstancePtr = std::unique_ptr<TDnsSdInstance, TDnsSdInstanceFree>;
using TDnsSdRequestPtr = std::unique_ptr<TDnsSdRequest, TDnsSdRequestFree>;

}  // namespace ostrel
