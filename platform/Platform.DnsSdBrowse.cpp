/*
 * Merges the resolutions that the system's DNS-SD threads report into one entry per instance name
 * and hands them to the browsing thread. Found and Finished run on those threads under FLock:
 * Found merges a resolution and queues the entry's index in FFresh, Finished records the first
 * final status, and both then wake Wait. Wait runs Stop on a copy of each fresh entry with the
 * lock released, and returns on a stop, on Finished's status or at the deadline. Take moves the
 * list out once no callback can run any more.
 */
#include "platform/Platform.DnsSdBrowse.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace ostrel {
namespace {

char AsciiLower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

bool SameAddress(const TResolvedAddress& A, const TResolvedAddress& B) {
  // The scope is part of the identity, so the same link-local address seen on two interfaces stays
  // as two entries.
  return A.Family == B.Family && std::memcmp(A.Bytes, B.Bytes, sizeof A.Bytes) == 0 && A.ScopeId == B.ScopeId;
}

}  // namespace

bool SameDnsName(const std::string& A, const std::string& B) {
  // The sizes are compared first, so std::equal never reads past the end of B.
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) { return AsciiLower(X) == AsciiLower(Y); });
}

std::size_t MergeDnsSdService(std::vector<TDnsSdService>& Services, const TDnsSdService& Resolution) {
  auto It = std::find_if(Services.begin(), Services.end(),
                         [&](const TDnsSdService& Known) { return SameDnsName(Known.Name, Resolution.Name); });
  if (It == Services.end()) {
    // A new entry carries only the name; host, port and addresses are then filled by the same
    // steps as for a known entry.
    Services.push_back({Resolution.Name, {}, 0, {}});
    It = Services.end() - 1;
  }
  if (It->Host.empty()) It->Host = Resolution.Host;
  // A port of 0 means not yet known: if the first resolution gave 0 and a later one gives 5033,
  // the entry takes 5033, and after that it keeps it.
  if (It->Port == 0) It->Port = Resolution.Port;
  for (const TResolvedAddress& Address : Resolution.Addresses) {
    if (std::none_of(It->Addresses.begin(), It->Addresses.end(),
                     [&](const TResolvedAddress& Known) { return SameAddress(Known, Address); }))
      It->Addresses.push_back(Address);
  }
  // An index rather than an iterator, because a later push_back may reallocate Services while
  // FFresh still refers to this entry.
  return static_cast<std::size_t>(It - Services.begin());
}

void TDnsSdCollector::Found(const TDnsSdService& Resolution) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    FFresh.push_back(MergeDnsSdService(FServices, Resolution));
  }
  FChanged.notify_all();
}

void TDnsSdCollector::Finished(uint32_t Error, const std::string& Problem) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    // Later calls are ignored, so the first status and text are the ones Wait reports.
    if (FFinished) return;
    FFinished = true;
    FError = Error;
    FProblem = Problem;
  }
  FChanged.notify_all();
}

uint32_t TDnsSdCollector::Wait(uint32_t TimeoutMs, const TDnsSdStop& Stop, std::string& Problem) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  std::unique_lock<std::mutex> Guard(FLock);
  for (;;) {
    // Woken is the predicate's value, so false means the deadline passed with nothing finished or
    // fresh.
    const bool Woken = FChanged.wait_until(Guard, Deadline, [this] { return FFinished || !FFresh.empty(); });
    // Each fresh entry is looked at once, outside the lock: Stop is the
    // caller's code.
    while (!FFresh.empty()) {
      // A copy, because Found may push_back and reallocate FServices while Stop runs without the
      // lock.
      const TDnsSdService Service = FServices[FFresh.front()];
      FFresh.erase(FFresh.begin());
      if (!Stop) continue;
      Guard.unlock();
      const bool Enough = Stop(Service);
      Guard.lock();
      if (Enough) return 0;
    }
    // Fresh entries are drained before a finish is reported, so Stop still sees every resolution
    // that arrived before it.
    if (FFinished) {
      Problem = FProblem;
      return FError;
    }
    if (!Woken) return 0;
  }
}

std::vector<TDnsSdService> TDnsSdCollector::Take() {
  std::lock_guard<std::mutex> Guard(FLock);
  return std::move(FServices);
}

}  // namespace ostrel
