// Drives one TBonjour from standard input for the namespace test:
//   register PORT   Register(PORT), then waits (bounded) for the completion
//   unregister      Unregister()
//   state           prints the state only
//   quit            destroys the object and ends
// Every command answers "state NAME LASTERROR". At start it prints the names
// it announces: "instance NAME" and "host TARGET".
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
  std::string Line;
  while (std::getline(std::cin, Line)) {
    std::istringstream Words(Line);
    std::string Command;
    Words >> Command;
    if (Command == "register") {
      unsigned Port = 0;
      Words >> Port;
      Bonjour.Register(static_cast<uint16_t>(Port));
      for (int I = 0; I < 1000 && Bonjour.State() == ostrel::TBonjourState::bsPending; ++I)
        std::this_thread::sleep_for(10ms);
    } else if (Command == "unregister") {
      Bonjour.Unregister();
    } else if (Command == "quit") {
      break;
    } else if (Command != "state") {
      std::cout << "unknown " << Command << std::endl;
      continue;
    }
    std::cout << "state " << StateName(Bonjour.State()) << " " << Bonjour.LastError() << std::endl;
  }
  return 0;
}
