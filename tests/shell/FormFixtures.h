#pragma once
// What the tests of the window's rules, of its views and of the terminal
// share: ports of their own (the server tests' TestBasePort), address rows, a
// port held by another listener, and a DNS-SD service that records.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "measure/Agent.Arp.h"
#include "platform/Platform.DnsSd.h"
#include "platform/Platform.Socket.h"
#include "tests/core/ServerSupport.h"

namespace ostrel {

// Keeps what it was asked, in order. A registration succeeds through the
// completion, on a thread of its own as the system's does; a withdrawal
// answers at once.
class TRecordingDnsSd final : public IDnsSd {
public:
  std::vector<std::string> Calls;
  ~TRecordingDnsSd() override {
    for (std::thread& Thread : FCompletions) Thread.join();
  }
  bool Bind(TDnsSdCompletion Routine) override {
    FRoutine = Routine;
    return true;
  }
  TDnsSdInstance* ConstructInstance(const std::string&, const std::string&, uint16_t Port, uint32_t&) override {
    Calls.push_back("register " + std::to_string(Port));
    return reinterpret_cast<TDnsSdInstance*>(new int(0));
  }
  void FreeInstance(TDnsSdInstance* Instance) override { delete reinterpret_cast<int*>(Instance); }
  TDnsSdRequest* NewRequest(TDnsSdInstance*, void* Context) override {
    return reinterpret_cast<TDnsSdRequest*>(new void*(Context));
  }
  void FreeRequest(TDnsSdRequest* Request) override { delete reinterpret_cast<void**>(Request); }
  uint32_t Register(TDnsSdRequest* Request) override {
    void* Context = *reinterpret_cast<void**>(Request);
    FCompletions.emplace_back([this, Context] { FRoutine(0, Context); });
    return kDnsSdPending;
  }
  uint32_t DeRegister(TDnsSdRequest*) override {
    Calls.push_back("withdraw");
    return 0;
  }

private:
  TDnsSdCompletion FRoutine = nullptr;
  std::vector<std::thread> FCompletions;
};

inline TLocalAddress Address(const std::string& Ip, const std::string& Interface) {
  TLocalAddress A;
  A.Ip = Ip;
  A.InterfaceName = Interface;
  return A;
}

// Another program's listener on Port (IPv6 and IPv4), held while it lives.
inline TSocket HoldPort(uint16_t Port) {
  int Error = 0;
  TSocket Other = TSocket::OpenTcp(TAddressFamily::afInet6, Error);
  EXPECT_TRUE(Other.Valid());
  Other.SetV6Only(false);
  EXPECT_EQ(Other.Bind(Port), 0);
  EXPECT_EQ(Other.Listen(1), 0);
  return Other;
}

}  // namespace ostrel
