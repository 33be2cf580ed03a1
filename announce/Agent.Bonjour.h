#pragma once
// The agent's DNS-SD announcement: one instance of "_ostrelagent._tcp" in
// "local", named after the computer, on the port the server listens on.
// Announcing is best effort and silent: without the system's DNS-SD service
// nothing happens, and no failure reaches the caller.
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Platform.DnsSd.h"
#include "platform/Platform.Event.h"

namespace ostrel {

// Where the system reports on a registration more than once (Linux: each
// time the DNS-SD daemon goes away and comes back), the state follows its
// latest report until the registration is withdrawn.
enum class TBonjourState : uint8_t {
  bsOff,         // no registration (initially, and after Unregister)
  bsPending,     // handed to the system, completion not yet reported
  bsRegistered,  // the system reported success
  bsFailed,      // building or starting the registration failed, or the completion reported an error
};

// The service type and the domain the agent is announced in; the
// command-line client browses for them.
inline constexpr const char* kBonjourServiceType = "_ostrelagent._tcp";
inline constexpr const char* kBonjourDomain = "local";

// "my.pc" gives the instance "my-pc._ostrelagent._tcp.local" on the target
// host "my.pc.local": a dot inside an instance label would split it.
std::string BonjourInstanceName(const std::string& HostName);
std::string BonjourTargetHost(const std::string& HostName);

// Owns at most one registration. Register, Unregister and the destructor
// belong to one thread (the window's); State and LastError may be read from
// any. Unregister (and so Register and the destructor) may block up to 2000 ms
// for each of its two waits on the system's completion.
class TBonjour {
public:
  // Announces through the system's DNS-SD service.
  TBonjour();
  // Announces through Service, which must outlive the object.
  explicit TBonjour(IDnsSd& Service);
  // Withdraws the registration.
  ~TBonjour();
  TBonjour(const TBonjour&) = delete;
  TBonjour& operator=(const TBonjour&) = delete;

  // Withdraws any registration, then registers on Port; Port 0 registers
  // nothing.
  void Register(uint16_t Port);
  // Withdraws the registration, if there is one. A failure that happened
  // while starting one stays visible (bsFailed) until the next Register.
  void Unregister();

  TBonjourState State();
  // The last status: the system's code for a failed start, or the status the
  // last completion reported.
  uint32_t LastError();

private:
  friend struct TBonjourRoutes;
  void Completed(uint32_t Status);

  IDnsSd& FService;
  std::mutex FLock;  // guards FState and FError
  TDnsSdInstancePtr FInstance;
  TDnsSdRequestPtr FRequest;  // set exactly while a registration exists
  TBonjourState FState = TBonjourState::bsOff;
  uint32_t FError = 0;
  TEvent FDone;  // set whenever no completion is outstanding
  uint16_t FPort = 0;
  // The request's context: a number that completions are routed by, so that
  // one arriving after its request (or this object) is gone finds nothing.
  uint64_t FTicket = 0;
};

}  // namespace ostrel
