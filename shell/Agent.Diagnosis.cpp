/*
 * Runs the diagnosis checks and renders their results. Diagnose asks the running agent first, with
 * retries, and derives one Listening flag and a port from its answer, which the later checks take.
 * As a result, a silent or switched-off agent makes the pairing, address and DNS-SD checks "not
 * checked" rather than problems. Each check returns a TCheck built by Ok, Problem or NotChecked,
 * and only a Problem can block. DiagnosisReport and DiagnosisJson render the same list, and
 * DiagnosisExitStatus decides from Blocks alone.
 */
#include "shell/Agent.Diagnosis.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "announce/Agent.Bonjour.h"
#include "core/Agent.Client.h"
#include "core/Agent.Identity.h"
#include "core/Agent.Protocol.h"
#include "core/Agent.Server.h"
#include "measure/Agent.Arp.h"
#include "platform/Platform.Crypto.h"
#include "platform/Platform.DnsSdBrowse.h"
#include "platform/Platform.Error.h"
#include "platform/Platform.Icmp.h"
#include "platform/Platform.Instance.h"
#include "platform/Platform.Library.h"
#include "platform/Platform.Resolver.h"
#include "secure/Agent.Pairing.h"
#include "secure/Agent.Settings.h"
#include "secure/Agent.Strings.h"

namespace ostrel {
namespace {

using V = TVerdict;

// Ok never blocks and carries no action; Problem blocks unless told otherwise, as for ICMP;
// NotChecked never blocks.
TCheck Ok(const char* Key, std::string Text) { return {Key, V::vdOk, false, std::move(Text), {}}; }
TCheck Problem(const char* Key, std::string Text, std::string Action, bool Blocks = true) {
  return {Key, V::vdProblem, Blocks, std::move(Text), std::move(Action)};
}
TCheck NotChecked(const char* Key, std::string Text, std::string Action = {}) {
  return {Key, V::vdNotChecked, false, std::move(Text), std::move(Action)};
}

// ASCII only: bytes of multi-byte UTF-8 characters pass unchanged, so "Ä" and "ä" count as
// different.
char AsciiLower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

bool SameTextIgnoringCase(const std::string& A, const std::string& B) {
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) { return AsciiLower(X) == AsciiLower(Y); });
}

// The folder of a program path, with its trailing separator.
std::string FolderOf(const std::string& Path) {
  // Either separator counts, so "C:\Apps\agent.exe" gives "C:\Apps\"; a bare file name gives an
  // empty folder.
  const std::size_t Slash = Path.find_last_of("\\/");
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

// ---- The running agent ----

// The agent may be starting (deriving its key) when asked: it is asked again
// for a few seconds before its silence counts.
TInstanceAnswer AskAgent(TInstanceStatus& Status) {
  // Ten tries with 300 ms between them make at most nine pauses, about 2.7 seconds of waiting
  // besides the asks themselves. Only iaSilent is retried; any other answer returns at once.
  constexpr int kTries = 10;
  for (int Try = 1;; ++Try) {
    const TInstanceAnswer Answer = AskRunningAgent(Status);
    if (Answer != TInstanceAnswer::iaSilent || Try == kTries) return Answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

TCheck CheckAgent(TInstanceAnswer Answer, const TInstanceStatus& Status) {
  const char* Key = "agent";
  switch (Answer) {
    case TInstanceAnswer::iaNoAgent:
      return Problem(Key, UiText(TextDiagNoAgent), UiText(TextDiagStartAgent));
    case TInstanceAnswer::iaSilent:
      return NotChecked(Key, UiText(TextDiagAgentSilent), UiText(TextDiagRestartAgent));
    case TInstanceAnswer::iaAnswered:
      break;
  }
  // Enabled is tested before listening, so a switched-off agent is reported as off rather than as
  // not listening.
  if (!Status.Enabled) return Problem(Key, UiText(TextDiagAgentOff), UiText(TextDiagSwitchOn));
  if (!Status.Listening || Status.Port == 0)
    return Problem(Key, UiText(TextDiagAgentNotListening), UiText(TextDiagReadAgentError));
  return Ok(Key, UiText(TextDiagAgentReady, static_cast<long long>(Status.Port)));
}

// ---- Pairing with it ----

// The name in the agent's "hello" answer to the request with Id; empty when
// Line is something else.
std::string HelloName(const std::string& Line, const char* Id) {
  rapidjson::Document Event;
  Event.Parse(Line.c_str(), Line.size());
  // A line that is no JSON object, another event or another request's id yields empty, so the
  // caller keeps reading.
  if (Event.HasParseError() || !Event.IsObject()) return {};
  const auto Text = [&](const char* Name) -> std::string {
    const auto Member = Event.FindMember(Name);
    return Member != Event.MemberEnd() && Member->value.IsString() ? Member->value.GetString() : "";
  };
  if (Text("event") != "hello" || Text("id") != Id) return {};
  const std::string Name = Text("name");
  // A hello without a name still yields "?", since an empty result means that no hello arrived.
  return Name.empty() ? "?" : Name;
}

TCheck CheckPairing(bool Listening, uint16_t Port) {
  const char* Key = "pairing";
  if (!Listening) return NotChecked(Key, UiText(TextDiagNotListening));
  std::string Code;
  if (!LoadCode(Code)) return Problem(Key, UiText(TextDiagNoCode), UiText(TextDiagRestartAgent));
  TPskKey PskKey{};
  try {
    PskKey = DeriveKey(Code);
  } catch (const std::exception& E) {
    // Both paths wipe the stored code as soon as derivation ends. From here on only the key is
    // held, and TWipe's destructor zeroes it on every return below.
    SecureZero(Code.data(), Code.size());
    return NotChecked(Key, E.what());
  }
  SecureZero(Code.data(), Code.size());
  struct TWipe {
    TPskKey& Key;
    ~TWipe() { SecureZero(Key.data(), Key.size()); }
  } Wipe{PskKey};

  // The agent listens on all addresses of both families, or of IPv4 alone.
  int Error = 0;
  // IPv4 loopback is tried first and IPv6 only when that fails, so an agent on either family is
  // reached.
  TSocket Socket = ConnectTcp(LoopbackAddress(TAddressFamily::afInet), Port, Error);
  if (!Socket) Socket = ConnectTcp(LoopbackAddress(TAddressFamily::afInet6), Port, Error);
  if (!Socket)
    return Problem(Key, UiText(TextDiagConnectFailed, static_cast<long long>(Error)), UiText(TextDiagRestartAgent));
  std::unique_ptr<TAgentClient> Client;
  try {
    Client = std::make_unique<TAgentClient>(std::move(Socket), PskKey);
  } catch (const std::exception& E) {
    return NotChecked(Key, UiText(TextDiagOpenSsl, E.what()));
  }
  switch (Client->Handshake(10000)) {
    case TTlsIo::tioOk:
      break;
    case TTlsIo::tioError:
      // The agent refused the key of the stored code.
      return Problem(Key, UiText(TextDiagOtherCode), UiText(TextDiagRestartForCode));
    // Every handshake result other than ok or an error, where the stored code's key was refused,
    // is reported as a failed handshake.
    default:
      return Problem(Key, UiText(TextDiagHandshakeFailed), UiText(TextDiagRestartAgent));
  }
  constexpr const char* kId = "diagnose";
  std::string Name;
  if (Client->SendLine(std::string("{\"id\":\"") + kId + "\",\"cmd\":\"hello\"}")) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string Line;
    // Each read waits at most 1000 on its own, while the 10-second deadline bounds the whole wait.
    // The loop ends early when the agent closes the connection or a hello with this id arrives.
    while (Name.empty() && std::chrono::steady_clock::now() < Deadline &&
           Client->ReadLine(Line, 1000) != TAgentClient::TReadResult::rrClosed)
      Name = HelloName(Line, kId);
  }
  Client->Close();
  if (Name.empty()) return Problem(Key, UiText(TextDiagNoHello), UiText(TextDiagRestartAgent));
  return Ok(Key, UiText(TextDiagPairingOk, Name));
}

// ---- Addresses ----

TCheck CheckAddresses(bool Listening, uint16_t Port) {
  const char* Key = "addresses";
  const std::vector<TLocalAddress> Addresses = GetLocalAddresses();
  if (Addresses.empty()) return Problem(Key, UiText(TextDiagNoAddress), UiText(TextDiagJoinNetwork));
  // As the window lists them: "192.168.1.20:5033 (eth0)".
  const auto Row = [&](const TLocalAddress& Address) {
    std::string Text = Address.Ip;
    if (Listening) Text += ":" + std::to_string(Port);
    if (!Address.InterfaceName.empty()) Text += " (" + Address.InterfaceName + ")";
    return Text;
  };
  const auto Join = [&](const std::vector<TLocalAddress>& List) {
    std::string Text;
    for (const TLocalAddress& Address : List) Text += (Text.empty() ? "" : ", ") + Row(Address);
    return Text;
  };
  // Without a listening agent there is no port to test, so the addresses are only listed.
  if (!Listening) return NotChecked(Key, UiText(TextDiagAddressesUnchecked, Join(Addresses)));
  // The agent listens on the unspecified address; a connection from here to
  // each address shows that it answers there.
  std::vector<TLocalAddress> Silent;
  for (const TLocalAddress& Address : Addresses) {
    TResolvedAddress Target = AnyAddress(TAddressFamily::afInet);
    for (int Byte = 0; Byte < 4; ++Byte) Target.Bytes[Byte] = static_cast<uint8_t>(Address.IpValue >> (24 - 8 * Byte));
    int Error = 0;
    // Only whether the connection succeeds counts; an address where it fails is listed as silent.
    if (!ConnectTcp(Target, Port, Error)) Silent.push_back(Address);
  }
  if (!Silent.empty()) return Problem(Key, UiText(TextDiagAddressesSilent, Join(Silent)), UiText(TextDiagRestartAgent));
  return Ok(Key, UiText(TextDiagAddressesOk, Join(Addresses)));
}

// ---- DNS-SD ----

TCheck CheckDnsSd(bool Listening, uint16_t Port) {
  const char* Key = "dnssd";
  if (!Listening) return NotChecked(Key, UiText(TextDiagNotListening));
  const std::string Host = ComputerName();
  // The instance's own label: its full name without the service and domain.
  const std::string Suffix = std::string(".") + kBonjourServiceType + "." + kBonjourDomain;
  std::string Label = BonjourInstanceName(Host);
  Label.resize(Label.size() - Suffix.size());
  const std::string Target = BonjourTargetHost(Host);
  // This agent's: its label, or (renamed after a name clash) its host and
  // port. Other users' agents on this PC share the host but not the port.
  const auto Ours = [&](const TDnsSdService& Service) {
    // A service is ours by its label alone, or by host and port together, since another user's
    // agent on this PC shares the host.
    return SameDnsName(Service.Name, Label) || (SameDnsName(Service.Host, Target) && Service.Port == Port);
  };
  std::vector<TDnsSdService> Found;
  std::string Why;
  const uint32_t Status =
      BrowseDnsSd(kBonjourServiceType, kBonjourDomain, 4000, Found, Why,
                  [&](const TDnsSdService& Service) { return Ours(Service) && Service.Port == Port; });
  if (Status == kDnsSdUnavailable) {
    // Where DNS-SD is a missing daemon that the user can start, this is a problem; otherwise only
    // the browse's reason is reported.
    if (DnsSdIsDaemon()) return Problem(Key, UiText(TextDiagNoAvahi), UiText(TextDiagStartAvahi));
    return NotChecked(Key, UiText(TextDiagNoSystemDnsSd, Why));
  }
  if (Status != 0) return NotChecked(Key, UiText(TextDiagDnsSdFailed, Why));
  const TDnsSdService* Mine = nullptr;
  for (const TDnsSdService& Service : Found)
    if (Ours(Service) && (!Mine || Service.Port == Port)) Mine = &Service;
  if (!Mine) return Problem(Key, UiText(TextDiagDnsSdNotFound), UiText(TextDiagRestartAgent));
  if (Mine->Port != Port)
    return Problem(Key, UiText(TextDiagDnsSdWrongPort, static_cast<long long>(Mine->Port)),
                   UiText(TextDiagRestartAgent));
  return Ok(Key, UiText(TextDiagDnsSdOk, Mine->Name));
}

// ---- ICMP ----

TCheck CheckIcmp() {
  if (IcmpAllowed()) return Ok("icmp", UiText(TextDiagIcmpOk));
  // The measurements fail; pairing does not.
  return Problem("icmp", UiText(TextDiagIcmpRefused), UiText(TextDiagIcmpFix), false);
}

// ---- The firewall ----

// Whether a rule decides about inbound TCP to Port of the programs in Folder.
bool RuleApplies(const TFirewallRule& Rule, const std::string& Folder, uint16_t Port, uint32_t Profile) {
  // Profiles is a mask, so a rule for several profiles counts in each of them.
  if (!Rule.Enabled || !Rule.Inbound || !(Rule.Profiles & Profile)) return false;
  if (Rule.Protocol != kFwProtocolTcp && Rule.Protocol != kFwProtocolAny) return false;
  const bool AllPorts = Rule.LocalPorts.empty() || Rule.LocalPorts == "*";
  // A program rule counts only for a program in the agent's own folder, compared without regard to
  // ASCII case, and then for all its ports or for Port.
  if (!Rule.Application.empty())
    return SameTextIgnoringCase(FolderOf(Rule.Application), Folder) &&
           (AllPorts || PortListHolds(Rule.LocalPorts, Port));
  // A rule for every program counts only when it names the port.
  return !AllPorts && PortListHolds(Rule.LocalPorts, Port);
}

// The verdict of one active profile.
TCheck CheckProfile(const TFirewallProfile& Profile, const TFirewallState& State, const std::string& Folder,
                    uint16_t Port) {
  const char* Key = "firewall";
  const auto Unknown = [&](uint32_t Error) {
    return NotChecked(Key, UiText(TextDiagFirewallUnknown, FormatSystemCode(Error)), UiText(TextDiagFirewallLook));
  };
  // Enabled, BlocksAllInbound and BlocksInboundByDefault may each be unknown. Each unknown one
  // yields "not checked" with the profile's Error rather than a guessed verdict.
  if (!Profile.Enabled) return Unknown(Profile.Error);
  if (!*Profile.Enabled) return Ok(Key, UiText(TextDiagFirewallOff));
  if (!State.Rules) return Unknown(State.RulesError);
  const TFirewallRule* Allowing = nullptr;
  for (const TFirewallRule& Rule : *State.Rules) {
    if (!RuleApplies(Rule, Folder, Port, Profile.Type)) continue;
    // The first applying blocking rule returns at once, even after an allowing one, so blocking
    // wins over allowing.
    if (!Rule.Allow)
      return Problem(Key, UiText(TextDiagFirewallBlockRule, Rule.Name), UiText(TextDiagFirewallAllowSteps));
    if (!Allowing) Allowing = &Rule;
  }
  // Blocking all inbound overrides allowing rules, so it is tested before an allowing rule can
  // make the verdict ok.
  if (!Profile.BlocksAllInbound) return Unknown(Profile.Error);
  if (*Profile.BlocksAllInbound)
    return Problem(Key, UiText(TextDiagFirewallBlockAll), UiText(TextDiagFirewallUnblockAll));
  if (Allowing) return Ok(Key, UiText(TextDiagFirewallAllowed, Allowing->Name));
  // With no applying rule either way, the profile's default for inbound decides.
  if (!Profile.BlocksInboundByDefault) return Unknown(Profile.Error);
  if (*Profile.BlocksInboundByDefault)
    return Problem(Key, UiText(TextDiagFirewallNoAllowRule), UiText(TextDiagFirewallAllowSteps));
  return Ok(Key, UiText(TextDiagFirewallDefaultAllow));
}

std::string CategoryText(TNetworkCategory Category) {
  switch (Category) {
    case TNetworkCategory::nkPrivate:
      return UiText(TextDiagCategoryPrivate);
    case TNetworkCategory::nkDomain:
      return UiText(TextDiagCategoryDomain);
    case TNetworkCategory::nkPublic:
      break;
  }
  // Any value outside the two named categories is shown as public.
  return UiText(TextDiagCategoryPublic);
}

const char* VerdictKey(TVerdict Verdict) {
  switch (Verdict) {
    case V::vdOk:
      return "ok";
    case V::vdProblem:
      return "problem";
    case V::vdNotChecked:
      break;
  }
  // vdNotChecked, and any value outside the enum, gives "not checked".
  return "not checked";
}

const std::string& VerdictText(TVerdict Verdict) {
  switch (Verdict) {
    case V::vdOk:
      return UiText(TextDiagOk);
    case V::vdProblem:
      return UiText(TextDiagProblem);
    case V::vdNotChecked:
      break;
  }
  return UiText(TextDiagNotChecked);
}

const std::string& CheckTitle(const std::string& Key) {
  if (Key == "agent") return UiText(TextDiagAgent);
  if (Key == "pairing") return UiText(TextPairing);
  if (Key == "addresses") return UiText(TextDiagAddresses);
  if (Key == "dnssd") return UiText(TextDiagDnsSd);
  if (Key == "icmp") return UiText(TextDiagIcmp);
  if (Key == "network") return UiText(TextDiagNetwork);
  // Every other key, "firewall" among them, takes the firewall's title.
  return UiText(TextDiagFirewall);
}

// Characters, not bytes, for the alignment of the verdict column.
std::size_t Width(const std::string& Text) {
  // UTF-8 continuation bytes (10xxxxxx) are not counted, so "ä", two bytes, counts as one
  // character and verdict texts in any language align.
  return static_cast<std::size_t>(
      std::count_if(Text.begin(), Text.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

}  // namespace

bool PortListHolds(const std::string& Ports, uint16_t Port) {
  // An empty list or "*" holds every port.
  if (Ports.empty() || Ports == "*") return true;
  std::size_t At = 0;
  // "<=" lets the item after the last comma be read. For example, "80, 5000-5040" gives "80" and
  // "5000-5040" once blanks are removed, and 5033 lies in the second. A trailing comma gives an
  // empty item, which holds nothing.
  while (At <= Ports.size()) {
    std::size_t End = Ports.find(',', At);
    if (End == std::string::npos) End = Ports.size();
    std::string Item = Ports.substr(At, End - At);
    Item.erase(std::remove(Item.begin(), Item.end(), ' '), Item.end());
    // "5033" or "5000-5040"; anything else (a keyword like "RPC") holds no
    // port of ours.
    const std::size_t Dash = Item.find('-');
    const auto Number = [](const std::string& Digits, long& Value) {
      // At most five digits keep stol within a long; a value such as 99999 simply holds no port.
      if (Digits.empty() || Digits.size() > 5 ||
          !std::all_of(Digits.begin(), Digits.end(), [](char C) { return C >= '0' && C <= '9'; }))
        return false;
      Value = std::stol(Digits);
      return true;
    };
    long Low = 0, High = 0;
    // A single number is read as both ends, so "5033" is the range 5033-5033.
    if (Dash == std::string::npos ? Number(Item, Low) && Number(Item, High)
                                  : Number(Item.substr(0, Dash), Low) && Number(Item.substr(Dash + 1), High)) {
      if (Port >= Low && Port <= High) return true;
    }
    At = End + 1;
  }
  return false;
}

TCheck CheckFirewall(const TFirewallState& State, const std::string& ProgramFolder, uint16_t Port) {
  const char* Key = "firewall";
  if (!State.Readable)
    return NotChecked(Key, UiText(TextDiagFirewallUnreadable, static_cast<long long>(Port)),
                      UiText(TextDiagFirewallLookLinux));
  if (!State.Profiles || State.Profiles->empty())
    return NotChecked(Key, UiText(TextDiagFirewallUnknown, FormatSystemCode(State.ProfilesError)),
                      UiText(TextDiagFirewallLook));
  // The phone may be on any of the active networks: one profile's problem is
  // a problem, and one that cannot be told keeps the rest from being ok.
  TCheck Verdict;
  // The first profile's verdict is kept unless a later one is "not checked", and a problem returns
  // at once. With profiles ok then not checked, or not checked then ok, the result is not checked.
  // Profiles is not empty here, so Verdict is always set.
  bool First = true;
  for (const TFirewallProfile& Profile : *State.Profiles) {
    TCheck One = CheckProfile(Profile, State, ProgramFolder, Port);
    if (One.Verdict == V::vdProblem) return One;
    if (First || One.Verdict == V::vdNotChecked) Verdict = std::move(One);
    First = false;
  }
  return Verdict;
}

TCheck CheckNetworks(const TFirewallState& State) {
  const char* Key = "network";
  if (!State.Networks)
    return NotChecked(Key, UiText(TextDiagNetworkUnknown, FormatSystemCode(State.NetworksError)),
                      UiText(TextDiagMakePrivate));
  if (State.Networks->empty()) return NotChecked(Key, UiText(TextDiagNoNetwork));
  std::string All, Public;
  for (const TNetworkProfile& Network : *State.Networks) {
    const std::string Text = "\"" + Network.Name + "\" (" + CategoryText(Network.Category) + ")";
    All += (All.empty() ? "" : ", ") + Text;
    if (Network.Category == TNetworkCategory::nkPublic) Public += (Public.empty() ? "" : ", ") + Text;
  }
  // A problem names only the public networks; otherwise all of them are listed as ok.
  if (!Public.empty()) return Problem(Key, UiText(TextDiagNetworkPublic, Public), UiText(TextDiagMakePrivate));
  return Ok(Key, UiText(TextDiagNetworksOk, All));
}

std::vector<TCheck> Diagnose() {
  std::vector<TCheck> Checks;
  TInstanceStatus Status;
  const TInstanceAnswer Answer = AskAgent(Status);
  Checks.push_back(CheckAgent(Answer, Status));
  // Listening needs an answer, the agent switched on, listening and a non-zero port. The pairing,
  // address and DNS-SD checks take this one flag.
  const bool Listening = Answer == TInstanceAnswer::iaAnswered && Status.Enabled && Status.Listening && Status.Port;
  Checks.push_back(CheckPairing(Listening, Status.Port));
  Checks.push_back(CheckAddresses(Listening, Status.Port));
  Checks.push_back(CheckDnsSd(Listening, Status.Port));
  Checks.push_back(CheckIcmp());
  const TFirewallState Firewall = ReadFirewall();
  // Without a listening agent, the firewall is judged for the default port the agent would use.
  Checks.push_back(CheckFirewall(Firewall, ExecutableFolder(), Listening ? Status.Port : TAgentServer::kDefaultPort));
  // The network categories come from the same firewall reading, and they are checked only when
  // that reading was possible.
  if (Firewall.Readable) Checks.push_back(CheckNetworks(Firewall));
  return Checks;
}

int DiagnosisExitStatus(const std::vector<TCheck>& Checks) {
  // Only problems marked Blocks count, so an ICMP problem alone leaves the status 0.
  return std::any_of(Checks.begin(), Checks.end(),
                     [](const TCheck& Check) { return Check.Verdict == V::vdProblem && Check.Blocks; })
             ? 1
             : 0;
}

std::string DiagnosisReport(const std::vector<TCheck>& Checks, bool Aligned) {
  std::size_t Column = 0;
  // Column is the widest bracketed verdict text. With verdict texts of 2, 7 and 11 characters it
  // is 13: each verdict is then padded to 14 characters, and the Indent of 14 blanks puts the
  // arrow under the check titles.
  if (Aligned)
    for (const V Verdict : {V::vdOk, V::vdProblem, V::vdNotChecked})
      Column = std::max(Column, Width(VerdictText(Verdict)) + 2);  // "[" and "]"
  const std::string Indent(Aligned ? Column + 1 : 4, ' ');
  std::string Out = UiText(TextDiagHeading) + "\n";
  for (const TCheck& Check : Checks) {
    const std::string Verdict = "[" + VerdictText(Check.Verdict) + "]";
    // Without alignment Column is 0, so max(...) + 1 - Width leaves exactly one blank after each
    // verdict, and actions are indented by four.
    Out += Verdict + std::string(std::max(Column, Width(Verdict)) + 1 - Width(Verdict), ' ') +
           CheckTitle(Check.Key) + ": " + Check.Text + "\n";
    if (!Check.Action.empty()) Out += Indent + "\u2192 " + Check.Action + "\n";
  }
  Out += UiText(DiagnosisExitStatus(Checks) ? TextDiagSomethingBlocks : TextDiagNothingBlocks) + "\n";
  return Out;
}

std::string DiagnosisJson(const std::vector<TCheck>& Checks) {
  std::string Out;
  for (const TCheck& Check : Checks) {
    // "blocks" is true only for a problem that blocks, the same test as the exit status. Text and
    // action pass through JsonQuote, so an empty action becomes an empty JSON string.
    Out += "{\"check\":" + JsonQuote(Check.Key) + ",\"verdict\":" + JsonQuote(VerdictKey(Check.Verdict)) +
           ",\"blocks\":" + (Check.Verdict == V::vdProblem && Check.Blocks ? "true" : "false") +
           ",\"text\":" + JsonQuote(Check.Text) + ",\"action\":" + JsonQuote(Check.Action) + "}\n";
  }
  return Out;
}

}  // namespace ostrel
