// Hosts an agent server for tests and benchmarks that drive it from outside
// the process (the command-line client, the Wine cross-check).
//
//   ostrel-test-host PORT CODE [real] [announce]
//
// Prints "listening PORT" once it serves, and runs until standard input ends
// or an interrupt arrives. Measurements are scripted: "trace" to "wait" runs
// until cancelled, "trace" to "fail" fails, "trace" to anything else sends a
// short trace that shows the request's options (an IPv6 target with "ipv6",
// "queries" probes per hop, at most "maxHops" of its three hops), "arp" sends
// two entries. With "real", the agent's own measurements run. With
// "announce", it is announced by DNS-SD as the agent is, and prints
// "announced STATE" once the system has answered (or after 10 s).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "announce/Agent.Bonjour.h"
#include "core/Agent.Server.h"
#include "measure/Agent.Workers.h"
#include "platform/Platform.Console.h"
#include "secure/Agent.Pairing.h"
#include "secure/Agent.Strings.h"

namespace ostrel {
namespace {

class TScriptedMeasurement : public TMeasurement {
public:
  TScriptedMeasurement(const TAgentRequest& Request, TEmitProc Emit)
      : TMeasurement(Request.Id, std::move(Emit)), FRequest(Request) {}
  ~TScriptedMeasurement() override { WaitFor(); }

protected:
  void Run() override {
    if (FRequest.Cmd == "arp") {
      TArpEntry A{"192.0.2.1", "02-00-00-00-00-01", "eth0", true, 0xC0000201};
      // One address of a card's maker (in the IEEE's list), one local.
      TArpEntry B{"192.0.2.7", "00:22:72:00:00:07", "", false, 0xC0000207};
      const std::vector<TArpEntry> Entries{A, B};
      EmitLine(ArpEvent(Id(), Entries));
      return;
    }
    if (FRequest.Host == "fail") throw EAgentError(UiText(TextInvalidTarget));
    const std::string Net = FRequest.IPv6 ? "2001:db8::" : "192.0.2.";
    EmitLine(TargetEvent(Id(), FRequest.Host, Net + "99"));
    if (FRequest.Host == "wait") {
      WaitForEvents({&CancelEvent()}, 60000);
      return;
    }
    const int Hops = FRequest.MaxHops > 0 ? std::min(FRequest.MaxHops, 3) : 3;
    const int Queries = FRequest.Queries > 0 ? FRequest.Queries : 3;
    for (int Ttl = 1; Ttl <= Hops; ++Ttl) {
      THop Hop{Ttl, {}};
      for (int Q = 0; Q < Queries; ++Q) Hop.Probes.push_back({Ttl != 2, Net + std::to_string(Ttl), 1.5 * Ttl, ""});
      EmitLine(HopEvent(Id(), Hop));
      if (Ttl == 1) EmitLine(NameEvent(Id(), Net + "1", "gw.example", 1));
    }
  }

private:
  TAgentRequest FRequest;
};

int Main(int Argc, char** Argv) {
  bool Real = false, Announce = false;
  for (int I = 3; I < Argc; ++I) {
    const std::string Word = Argv[I];
    if (Word == "real") Real = true;
    else if (Word == "announce") Announce = true;
    else Argc = 0;
  }
  if (Argc < 3) {
    std::cerr << "usage: ostrel-test-host PORT CODE [real] [announce]\n";
    return 2;
  }
  std::string Code;
  if (!NormalizeCode(Argv[2], Code)) return 2;
  if (Real) {
    RegisterMeasurementFactory();
  } else {
    MeasurementFactory = [](const TAgentRequest& Request,
                            TEmitProc Emit) -> std::unique_ptr<TMeasurement> {
      if (Request.Cmd != "trace" && Request.Cmd != "arp") return nullptr;
      return std::make_unique<TScriptedMeasurement>(Request, std::move(Emit));
    };
  }
  TEvent Interrupt(TEventReset::erManual);
  RouteInterruptsTo(Interrupt);
  {
    TAgentServer Server(static_cast<uint16_t>(std::stoi(Argv[1])));
    if (!Server.Start(DeriveKey(Code))) {
      std::cerr << Server.LastError() << "\n";
      return 1;
    }
    std::printf("listening %u\n", Server.Port());
    std::fflush(stdout);
    TBonjour Bonjour;
    if (Announce) {
      Bonjour.Register(Server.Port());
      for (int I = 0; I < 1000 && Bonjour.State() == TBonjourState::bsPending; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::printf("announced %s\n", Bonjour.State() == TBonjourState::bsRegistered ? "yes" : "no");
      std::fflush(stdout);
    }
    std::thread([&Interrupt] {
      std::string Line;
      while (std::getline(std::cin, Line)) {
      }
      Interrupt.Set();
    }).detach();
    WaitForEvents({&Interrupt}, kWaitInfinite);
  }
  MeasurementFactory = nullptr;
  return 0;
}

}  // namespace
}  // namespace ostrel

int main(int Argc, char** Argv) { return ostrel::Main(Argc, Argv); }
