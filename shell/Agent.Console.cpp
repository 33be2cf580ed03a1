#include "shell/Agent.Console.h"

#include <vector>

#include "core/Agent.Identity.h"
#include "measure/Agent.Arp.h"
#include "secure/Agent.Pairing.h"
#include "secure/Agent.Settings.h"
#include "secure/Agent.Strings.h"

namespace ostrel {
namespace {

constexpr int kAddressTicks = 10;  // 10 × 500 ms

}  // namespace

TConsoleAgent::TConsoleAgent(std::ostream& Out) : FOut(Out) {
  FName = ComputerName();
  IsAutostartEnabled();  // read as the window does; nothing here shows it
  FServer = std::make_unique<TAgentServer>();
  FBonjour = std::make_unique<TBonjour>();
  FCode = LoadOrCreateCode();
  SetAgentEnabled(LoadEnabled());
}

TConsoleAgent::~TConsoleAgent() {
  FBonjour.reset();  // the announcement goes before the listener
  FServer.reset();
}

void TConsoleAgent::PrintSummary() {
  FPrinting = true;
  FOut << UiText(TextProductName) << "\n"
       << UiText(TextPairing) << ": " << FormatCode(FCode) << "\n"
       << UiText(TextNetworkName) << ": " << FName << "\n"
       << UiText(TextAddress) << ":\n"
       << AddressLines();
  if (!FShownPortNote.empty()) FOut << FShownPortNote << "\n";
  FOut << UiText(TextConsoleStatus, StatusText()) << "\n" << std::flush;
}

void TConsoleAgent::Enable(bool On) {
  SaveEnabled(On);
  SetAgentEnabled(On);
}

void TConsoleAgent::GenerateNewCode() {
  FCode = RegenerateCode();
  if (FEnabled) {
    StopAgent();
    StartAgent();
    RefreshStatus();
  }
  // Shown once the server holds the new key, so that the code works the
  // moment it appears.
  FOut << UiText(TextPairing) << ": " << FormatCode(FCode) << "\n" << std::flush;
}

void TConsoleAgent::SetAgentEnabled(bool On) {
  FEnabled = On;
  if (On)
    StartAgent();
  else
    StopAgent();
  RefreshStatus();
}

void TConsoleAgent::StartAgent() {
  // Derivation failures reach the caller, as they reach the user in the
  // window; the status then still shows the previous state.
  const TPskKey Key = DeriveKey(FCode);
  if (FServer->Start(Key))
    FBonjour->Register(FServer->Port());
  else
    FBonjour->Unregister();
  RefreshAddresses(true);
}

void TConsoleAgent::StopAgent() {
  FBonjour->Unregister();
  FServer->Stop();
  RefreshAddresses(true);
}

std::string TConsoleAgent::StatusText() const {
  if (!FEnabled) return UiText(TextStatusOff);
  if (!FServer->Running()) return UiText(TextStatusError, FServer->LastError());
  if (FServer->ConnectedCount() <= 0) return UiText(TextStatusReady);
  return UiText(TextStatusConnected, static_cast<long long>(FServer->ConnectedCount()));
}

void TConsoleAgent::RefreshStatus() {
  // Taken first: a change during the refresh is seen at the next tick.
  FSeenChange = FServer->ChangeCount();
  const std::string Status = StatusText();
  if (Status != FShownStatus) {
    FShownStatus = Status;
    if (FPrinting) FOut << UiText(TextConsoleStatus, Status) << "\n";
  }
  const std::string Request = FServer->LastRequest();
  if (!Request.empty() && Request != FShownRequest) {
    FShownRequest = Request;
    if (FPrinting) FOut << UiText(TextLastRequest, Request) << "\n";
  }
  const std::string PortNote =
      FServer->Running() && FServer->Port() != TAgentServer::kDefaultPort
          ? UiText(TextPortInUse, static_cast<long long>(FServer->Port()))
          : "";
  if (PortNote != FShownPortNote) {
    FShownPortNote = PortNote;
    if (FPrinting && !PortNote.empty()) FOut << PortNote << "\n";
  }
  FOut << std::flush;
}

std::string TConsoleAgent::AddressLines() const {
  if (!FServer->Running()) return "  \u2013\n";
  const std::vector<TLocalAddress> Addresses = GetLocalAddresses();
  if (Addresses.empty()) return "  " + UiText(TextNoIpv4Address) + "\n";
  std::string Lines;
  for (const TLocalAddress& Address : Addresses)
    Lines += "  " + Address.Ip + ":" + std::to_string(FServer->Port()) + "  " +
             Address.InterfaceName + "\n";
  return Lines;
}

void TConsoleAgent::RefreshAddresses(bool Force) {
  std::string Key = std::to_string(FServer->Port());
  for (const TLocalAddress& Address : GetLocalAddresses()) Key += "|" + Address.Ip;
  if (!Force && Key == FAddrKey) return;
  FAddrKey = Key;
  if (FPrinting) FOut << UiText(TextAddress) << ":\n" << AddressLines() << std::flush;
}

void TConsoleAgent::Tick() {
  if (FServer->ChangeCount() != FSeenChange) RefreshStatus();
  if (++FAddrTick >= kAddressTicks) {
    FAddrTick = 0;
    RefreshAddresses(false);
  }
}

}  // namespace ostrel
