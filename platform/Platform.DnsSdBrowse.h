#pragma once
// DNS-SD browsing through the system's own service: the instances of one
// service type in one domain that answer within a bounded time, each resolved
// to its target host, port and addresses.
//
// Windows: dnsapi.dll from the system folder, bound at run time once per
// process: DnsServiceBrowse for the instances' names (PTR records),
// DnsServiceResolve for each name, DnsServiceBrowseCancel and
// DnsServiceResolveCancel at the end, DnsFree and DnsServiceFreeInstance for
// what the system hands out. Systems without these (older Windows, Wine) have
// no browsing.
// Linux: the Avahi client library, through the binding the registration uses
// (one threaded poll for the process); each browse has a client of its own,
// a service browser, and a resolver for every instance, interface and
// protocol it reports (so that an instance seen over IPv4 and IPv6 gets an
// address of each family). No daemon to reach means no browsing.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Platform.Resolver.h"

namespace ostrel {

// One service instance, as far as it has been resolved.
struct TDnsSdService {
  std::string Name;  // the instance's own label, such as "office-pc"
  std::string Host;  // its target host, such as "office-pc.local"
  uint16_t Port = 0;
  // In the order they were found, without repeats; IPv6 link-local addresses
  // carry the interface as their scope. May be empty when the system
  // resolved the instance without an address.
  std::vector<TResolvedAddress> Addresses;
};

// BrowseDnsSd's answer when the system offers no DNS-SD browsing here.
inline constexpr uint32_t kDnsSdUnavailable = 0xFFFFFFFFu;

// Called on the caller's thread whenever an instance has gained a resolution,
// with everything known of it so far; true ends the browse.
using TDnsSdStop = std::function<bool(const TDnsSdService& Service)>;

// Browses for instances of Type (such as "_ostrelagent._tcp") in Domain
// ("local") and resolves each. Ends when TimeoutMs have passed, when Stop
// answers true, or once the system has said all it knows for now and every
// resolution has ended (Avahi tells this, about a second after the start;
// Windows has no such signal, so there the browse takes the whole time).
// Services gets every instance resolved, one entry per name (see
// MergeDnsSdService), in the order they were first resolved.
//
// Answers 0 when the browse ran, whether or not anything answered;
// kDnsSdUnavailable when the system offers no browsing (Windows without
// DnsServiceBrowse, such as Wine; Linux without the Avahi libraries or with no
// Avahi daemon in reach), with Problem saying what is missing; otherwise the
// system's error (the status of DnsServiceBrowse on Windows, the positive
// Avahi error code on Linux) with Problem as the system's text for it. Blocks
// for at most about TimeoutMs; no callback of the system runs after it has
// returned.
uint32_t BrowseDnsSd(const std::string& Type, const std::string& Domain, uint32_t TimeoutMs,
                     std::vector<TDnsSdService>& Services, std::string& Problem, const TDnsSdStop& Stop = nullptr);

// Whether the system's DNS-SD is a daemon of its own that may be missing or
// stopped (Linux: avahi-daemon), rather than a part of the system itself
// (Windows' DNS client), for the advice when browsing is unavailable.
bool DnsSdIsDaemon();

// Whether two DNS names (or labels) are the same: ASCII letters compare
// without case, every other byte exactly.
bool SameDnsName(const std::string& A, const std::string& B);

// Adds one resolution to the instances found so far: to the entry of the same
// name (SameDnsName), else as a new entry at the end. Host and port are taken
// from the first resolution that has them; addresses are appended unless
// already there (same family, bytes and scope). Answers the entry's index.
std::size_t MergeDnsSdService(std::vector<TDnsSdService>& Services, const TDnsSdService& Resolution);

// For the two backends: collects the resolutions the system's threads report
// and hands them to the browsing thread, which waits in Wait.
class TDnsSdCollector {
public:
  // From any thread, any number of times.
  void Found(const TDnsSdService& Resolution);
  // From any thread: the system has nothing more to report; Error 0 or the
  // system's error, with its text. The first call counts.
  void Finished(uint32_t Error, const std::string& Problem = {});

  // On the browsing thread: waits until TimeoutMs have passed since the
  // first call, Finished has been called, or Stop answers true. Answers the
  // status Finished gave (0 after a time-out or a stop).
  uint32_t Wait(uint32_t TimeoutMs, const TDnsSdStop& Stop, std::string& Problem);

  // After the backend has stopped every callback: the instances found.
  std::vector<TDnsSdService> Take();

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TDnsSdService> FServices;
  std::vector<std::size_t> FFresh;  // entries that gained a resolution since the last look
  bool FFinished = false;
  uint32_t FError = 0;
  std::string FProblem;
};

}  // namespace ostrel
