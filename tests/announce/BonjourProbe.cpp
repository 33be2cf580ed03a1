// Drives one TBonjour from standard input for the namespace test:
//   register PORT   Register(PORT), then waits (bounded) for the completion
//   unregister      Unregister()
//   wait STATE      waits (bounded) until the state is STATE (bsRegistered...)
//   state           prints the state only
//   quit            destroys the object and ends
// Every command answers "state NAME LASTERROR MS", MS being how long the
// call into TBonjour took (without the waits above). At start it prints the
// names it announces: "instance NAME" and "host TARGET".
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "announce/Agent.Bonjour.h"
#include "core/Agent.Identity.h"

namespace {

const char* StateName(ostrel::TBonjourState State) {
  switch (State) {
    case ostrel::TBonjourState::bsOff: return "bsOff";
    case ostrel::TBonjourState::bsPending: return "bsPending";
    case ostrel::TBonjourState::bsRegistered: return "bsRegistered";
    case ostrel::TBonjourState::bsFailed: return "bsFailed";
  }
  return "?";
}

}  // namespace

int main() {
  using namespace std::chrono_literals;
  const std::string Host = ostrel::ComputerName();
  std::cout << "instance " << ostrel::BonjourInstanceName(Host) << "\nhost " << ostrel::BonjourTargetHost(Host)
            << std::endl;

  ostrel::TBonjour Bonjour;
  // Waits (bounded) while the state is (or is not) State.
  auto WaitWhile = [&](bool Is, ostrel::TBonjourState State) {
    for (int I = 0; I < 1500 && (Bonjour.State() == State) == Is; ++I) std::this_thread::sleep_for(10ms);
  };
  std::string Line;
  while (std::getline(std::cin, Line)) {
    std::istringstream Words(Line);
    std::string Command, Argument;
    Words >> Command >> Argument;
    const auto Start = std::chrono::steady_clock::now();
    auto Took = Start - Start;
    if (Command == "register") {
      Bonjour.Register(static_cast<uint16_t>(std::stoul(Argument)));
      Took = std::chrono::steady_clock::now() - Start;
      WaitWhile(true, ostrel::TBonjourState::bsPending);
    } else if (Command == "unregister") {
      Bonjour.Unregister();
      Took = std::chrono::steady_clock::now() - Start;
    } else if (Command == "wait") {
      ostrel::TBonjourState Wanted = ostrel::TBonjourState::bsOff;
      for (auto State : {ostrel::TBonjourState::bsPending, ostrel::TBonjourState::bsRegistered,
                         ostrel::TBonjourState::bsFailed})
        if (Argument == StateName(State)) Wanted = State;
      WaitWhile(false, Wanted);
    } else if (Command == "quit") {
      break;
    } else if (Command != "state") {
      std::cout << "unknown " << Command << std::endl;
      continue;
    }
    std::cout << "state " << StateName(Bonjour.State()) << " " << Bonjour.LastError() << " "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Took).count() << std::endl;
  }
  return 0;
}
