#pragma once
// The agent in a terminal: what the window does, as lines of text. It owns
// the server and the announcement, starts and stops them by the enabled
// switch, and prints the pairing summary and every change of the status.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "announce/Agent.Bonjour.h"
#include "core/Agent.Server.h"

namespace ostrel {

class TConsoleAgent {
public:
  // Creation in the window's order: computer name, autostart state, server
  // and announcer, the pairing code, the enabled setting (which starts the
  // agent when on).
  explicit TConsoleAgent(std::ostream& Out);
  // Withdraws the announcement, then stops the server.
  ~TConsoleAgent();

  // Product, code, name on the network, addresses, port note.
  void PrintSummary();
  // The enable switch: stores the state and starts or stops the agent.
  void Enable(bool On);
  // A new code (already stored); restarts the agent when it is on, which
  // disconnects every paired device.
  void GenerateNewCode();
  // Every 500 ms: the status when the server reports a change; the address
  // list every tenth call.
  void Tick();

  bool Enabled() const { return FEnabled; }
  const std::string& Code() const { return FCode; }

private:
  void SetAgentEnabled(bool On);
  void StartAgent();
  void StopAgent();
  std::string StatusText() const;
  void RefreshStatus();
  void RefreshAddresses(bool Force);
  std::string AddressLines() const;

  std::ostream& FOut;
  std::string FName;
  std::unique_ptr<TAgentServer> FServer;
  std::unique_ptr<TBonjour> FBonjour;
  std::string FCode;
  bool FEnabled = false;
  int32_t FSeenChange = 0;
  std::string FAddrKey;
  int FAddrTick = 0;
  // Off until the first summary, which shows the state as it is then.
  bool FPrinting = false;
  // What was printed last, so that only changes are printed again.
  std::string FShownStatus;
  std::string FShownRequest;
  std::string FShownPortNote;
};

}  // namespace ostrel
