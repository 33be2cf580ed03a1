// ostrel-client: a command-line peer of the agent. It pairs by the code,
// sends "hello", "trace" or "arp" (or request lines from standard input) and
// prints the events as they arrive; "discover" lists the agents that DNS-SD
// finds.
//
// Exit status: 0 when the last measurement ended with "done", 1 on "error",
// 2 when the agent cannot be reached, the handshake fails or the command
// line is wrong. discover: 0 when it found an agent, 1 when none answered,
// 2 without DNS-SD.
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Agent.Version.h"
#include "core/Agent.Client.h"
#include "announce/Agent.Bonjour.h"
#include "core/Agent.Protocol.h"
#include "platform/Platform.Console.h"
#include "platform/Platform.DnsSdBrowse.h"
#include "platform/Platform.Resolver.h"
#include "secure/Agent.Pairing.h"
#include "secure/Agent.WinApi.h"
#include "tools/Client.Discover.h"
#include "tools/Client.Vendors.h"

namespace ostrel {
namespace {

// Printed to standard output with status 0 for --help, and to standard error with status 2 by
// Usage.
constexpr const char* kUsage =
    "usage: ostrel-client [options] HOST COMMAND\n"
    "       ostrel-client discover [--timeout SECONDS] [--json]\n"
    "\n"
    "commands:\n"
    "  hello                 ask the agent who it is\n"
    "  trace TARGET          traceroute from the agent's PC to TARGET\n"
    "  arp NETWORK           ARP scan of NETWORK (for example 192.168.1.0/24)\n"
    "  -                     send request lines read from standard input\n"
    "  discover              list the agents announced by DNS-SD nearby\n"
    "\n"
    "HOST is an address, a host name, or an agent's name as discover shows it:\n"
    "NAME._ostrelagent._tcp.local is looked up by DNS-SD only; a NAME without\n"
    "dots or colons is tried as a host name first, then by DNS-SD.\n"
    "\n"
    "options:\n"
    "  -p, --port PORT       the agent's port (default 5033, or the one DNS-SD names)\n"
    "  -c, --code CODE       the pairing code (else $OSTREL_CODE, else asked for)\n"
    "  -m, --max-hops N      trace: hop limit\n"
    "  -q, --queries N       trace: probes per hop\n"
    "  -6, --ipv6            trace: prefer the target's IPv6 address\n"
    "  -t, --timeout SECONDS how long DNS-SD may take (default 3)\n"
    "      --json            print the raw event lines; discover: one object per line\n"
    "  -h, --help            show this help\n"
    "      --version         show the version\n"
    "\n"
    "Ctrl-C cancels a running measurement; the client then waits for its end.\n"
    "Exit status: 0 done, 1 error, 2 no connection, handshake failed or a wrong\n"
    "command line; discover: 0 found, 1 none found, 2 no DNS-SD.\n";

constexpr uint16_t kDefaultPort = 5033;

// Filled only by ParseOptions. A MaxHops or Queries of zero means the option was not given, and
// RequestFor then leaves that field out.
struct TOptions {
  std::string Host;
  std::optional<uint16_t> Port;  // when given
  // Set by --timeout and rounded up to whole milliseconds; discover and the DNS-SD lookup in
  // LocateAgent both use it.
  uint32_t TimeoutMs = 3000;
  std::string Code;
  std::string Command;
  std::string Argument;
  int MaxHops = 0;
  int Queries = 0;
  bool IPv6 = false;
  bool Json = false;
};

// Exits the process with status 2; an empty Problem prints only the usage, as when no words are
// given.
[[noreturn]] void Usage(const std::string& Problem) {
  if (!Problem.empty()) std::cerr << "ostrel-client: " << Problem << "\n\n";
  std::cerr << kUsage;
  std::exit(2);
}

// std::stoi throws on text with no number or a number out of int range, and Used catches trailing
// text, so "5x" is rejected too; every failure reaches Usage, which does not return.
int ParseNumber(const std::string& Text, const char* What) {
  try {
    std::size_t Used = 0;
    const int Value = std::stoi(Text, &Used);
    if (Used == Text.size()) return Value;
  } catch (...) {
  }
  Usage(std::string("not a number for ") + What + ": " + Text);
}

TOptions ParseOptions(int Argc, char** Argv) {
  TOptions Options;
  std::vector<std::string> Words;
  for (int I = 1; I < Argc; ++I) {
    const std::string Arg = Argv[I];
    auto Value = [&](const char* What) -> std::string {
      if (I + 1 >= Argc) Usage(std::string("missing value for ") + What);
      return Argv[++I];
    };
    if (Arg == "-h" || Arg == "--help") {
      std::cout << kUsage;
      std::exit(0);
    } else if (Arg == "--version") {
      std::cout << "ostrel-client " << kAgentVersion << "\n";
      std::exit(0);
    } else if (Arg == "-p" || Arg == "--port") {
      const int Port = ParseNumber(Value("--port"), "--port");
      // The range is checked before the narrowing cast, so 70000 is rejected rather than wrapped.
      if (Port < 1 || Port > 65535) Usage("port out of range");
      Options.Port = static_cast<uint16_t>(Port);
    } else if (Arg == "-t" || Arg == "--timeout") {
      const std::string Text = Value("--timeout");
      double Seconds = 0;
      try {
        std::size_t Used = 0;
        Seconds = std::stod(Text, &Used);
        // Trailing text such as "3s" zeroes Seconds, so the range check below rejects it.
        if (Used != Text.size()) Seconds = 0;
      } catch (...) {
      }
      // The negated form also rejects NaN, which compares false to everything.
      if (!(Seconds > 0 && Seconds <= 3600)) Usage("--timeout takes seconds, more than 0 and at most 3600: " + Text);
      // Rounding up turns 0.0004 s into 1 ms rather than 0.
      Options.TimeoutMs = static_cast<uint32_t>(std::ceil(Seconds * 1000));
    } else if (Arg == "-c" || Arg == "--code") {
      Options.Code = Value("--code");
    } else if (Arg == "-m" || Arg == "--max-hops") {
      Options.MaxHops = ParseNumber(Value("--max-hops"), "--max-hops");
    } else if (Arg == "-q" || Arg == "--queries") {
      Options.Queries = ParseNumber(Value("--queries"), "--queries");
    } else if (Arg == "-6" || Arg == "--ipv6") {
      Options.IPv6 = true;
    } else if (Arg == "--json") {
      Options.Json = true;
    } else if (Arg.size() > 1 && Arg[0] == '-') {
      Usage("unknown option " + Arg);
    } else {
      Words.push_back(Arg);
    }
  }
  if (Words.empty()) Usage("");
  // Only a lone "discover" is the command; in "discover hello", "discover" is taken as a host
  // name.
  if (Words.size() == 1 && Words[0] == "discover") {
    Options.Command = "discover";
    return Options;
  }
  Options.Host = Words[0];
  // A HOST alone means "-", reading requests from standard input.
  Options.Command = Words.size() > 1 ? Words[1] : "-";
  const bool NeedsArgument = Options.Command == "trace" || Options.Command == "arp";
  if (NeedsArgument) {
    if (Words.size() != 3) Usage(Options.Command + " needs one argument");
    Options.Argument = Words[2];
  } else if (Options.Command != "hello" && Options.Command != "-") {
    Usage("unknown command " + Options.Command);
  } else if (Words.size() > 2) {
    Usage("too many arguments");
  }
  return Options;
}

// The pairing code from the option, the environment or a prompt, normalised
// as the agent does it ("abcd efgh ijkl" works).
std::string PairingCode(const TOptions& Options) {
  std::string Text = Options.Code;
  if (Text.empty())
    if (const char* Env = std::getenv("OSTREL_CODE")) Text = Env;
  if (Text.empty()) {
    std::cerr << "Pairing code: " << std::flush;
    // A failed read is treated like an empty entry.
    if (!ReadSecretLine(Text)) Text.clear();
  }
  std::string Code;
  // Exits with status 2 before any connection is made when the code does not normalise.
  if (!NormalizeCode(Text, Code)) {
    std::cerr << "ostrel-client: that is not a pairing code (12 characters, such as "
                 "ABCD-EFGH-JKMN)\n";
    std::exit(2);
  }
  return Code;
}

std::string StringMember(const rapidjson::Value& Object, const char* Name) {
  auto It = Object.FindMember(Name);
  // A missing member and a non-string value both give an empty string, which callers treat as
  // absent.
  return It != Object.MemberEnd() && It->value.IsString() ? It->value.GetString() : "";
}

// Prints events for people: hops as table rows, names as they come in.
class TPrinter {
public:
  // Each event is flushed at once so output keeps up with a running measurement; unknown kinds
  // print nothing.
  void Print(const rapidjson::Document& Event) {
    const std::string Kind = StringMember(Event, "event");
    if (Kind == "hello") {
      std::printf("%s \xE2\x80\x94 %s (protocol %d)\n", StringMember(Event, "name").c_str(),
                  StringMember(Event, "system").c_str(),
                  Event.HasMember("version") && Event["version"].IsInt() ? Event["version"].GetInt()
                                                                         : 0);
    } else if (Kind == "target") {
      std::printf("trace to %s (%s)\n", StringMember(Event, "host").c_str(),
                  StringMember(Event, "address").c_str());
    } else if (Kind == "hop" && Event.HasMember("hop") && Event["hop"].IsObject()) {
      PrintHop(Event["hop"]);
    } else if (Kind == "name") {
      const std::string Address = StringMember(Event, "address");
      // The name is remembered so that later hop rows show it beside the address; rows already
      // printed are not redrawn, hence this extra line.
      FNames[Address] = StringMember(Event, "hostname");
      const int Ttl = Event.HasMember("hop") && Event["hop"].IsObject() &&
                              Event["hop"].HasMember("ttl") && Event["hop"]["ttl"].IsInt()
                          ? Event["hop"]["ttl"].GetInt()
                          : 0;
      // Ttl is 0 when the event carries no numeric hop ttl.
      std::printf("%3d  %s is %s\n", Ttl, Address.c_str(), FNames[Address].c_str());
    } else if (Kind == "arp" && Event.HasMember("entries") && Event["entries"].IsArray()) {
      // The lists are read only when a table is shown, once.
      if (!FVendors) FVendors = LoadSystemVendorTable();
      std::printf("%-15s  %-17s  %-12s  %-12s  %s\n", "address", "mac", "interface", "answers ping", "vendor");
      for (const auto& Entry : Event["entries"].GetArray()) {
        if (!Entry.IsObject()) continue;
        const bool Responds = Entry.HasMember("responds") && Entry["responds"].IsBool() &&
                              Entry["responds"].GetBool();
        const std::string Mac = StringMember(Entry, "mac");
        // An unknown vendor or a malformed mac gives an empty string, which is shown as a
        // placeholder mark.
        const std::string Vendor = FVendors->Lookup(Mac);
        std::printf("%-15s  %-17s  %-12s  %-12s  %s\n", StringMember(Entry, "ip").c_str(), Mac.c_str(),
                    StringMember(Entry, "interface").c_str(), Responds ? "yes" : "no",
                    Vendor.empty() ? "\xE2\x80\x93" : Vendor.c_str());
      }
    } else if (Kind == "done") {
      const std::string Message = StringMember(Event, "message");
      // The agent's message "abgebrochen" is shown as "cancelled"; any other message follows
      // "done: ", and an empty one gives plain "done".
      std::printf(Message == "abgebrochen" ? "cancelled\n" : "done%s%s\n",
                  Message.empty() ? "" : ": ", Message.c_str());
    } else if (Kind == "error") {
      std::printf("error: %s\n", StringMember(Event, "message").c_str());
    }
    std::fflush(stdout);
  }

private:
  void PrintHop(const rapidjson::Value& Hop) {
    // A hop without a numeric ttl prints as 0.
    const int Ttl = Hop.HasMember("ttl") && Hop["ttl"].IsInt() ? Hop["ttl"].GetInt() : 0;
    std::string Row;
    std::string Last;
    if (Hop.HasMember("probes") && Hop["probes"].IsArray()) {
      for (const auto& Probe : Hop["probes"].GetArray()) {
        // A probe with no address is a lost one and shows as "*"; it leaves Last unchanged.
        if (!Probe.IsObject() || !Probe.HasMember("address")) {
          Row += "  *";
          continue;
        }
        const std::string Address = StringMember(Probe, "address");
        // An address repeated by the next probe is printed only once, so three answers from one
        // router read as one address and three times; a change of address starts a new group.
        if (Address != Last) {
          auto Name = FNames.find(Address);
          Row += "  " + (Name != FNames.end() ? Name->second + " (" + Address + ")" : Address);
          Last = Address;
        }
        if (Probe.HasMember("rtt") && Probe["rtt"].IsNumber()) {
          char Rtt[32];
          std::snprintf(Rtt, sizeof Rtt, "  %.3f ms", Probe["rtt"].GetDouble());
          Row += Rtt;
        }
        const std::string Flag = StringMember(Probe, "flag");
        if (!Flag.empty()) Row += " " + Flag;
      }
    }
    std::printf("%3d%s\n", Ttl, Row.c_str());
  }

  // Maps each address to its host name; "name" events fill it and PrintHop reads it.
  std::map<std::string, std::string> FNames;
  // Empty until the first ARP table, then stays set even if no list was found, so the folders are
  // searched only once.
  std::optional<TVendorTable> FVendors;
};

// Always uses id "1" for the single request of command mode; a zero MaxHops or Queries and a false
// IPv6 are left out of the line.
std::string RequestFor(const TOptions& Options) {
  std::string Line = "{\"id\":\"1\",\"cmd\":" + JsonQuote(Options.Command);
  if (Options.Command == "trace") {
    Line += ",\"host\":" + JsonQuote(Options.Argument);
    if (Options.MaxHops) Line += ",\"maxHops\":" + std::to_string(Options.MaxHops);
    if (Options.Queries) Line += ",\"queries\":" + std::to_string(Options.Queries);
    if (Options.IPv6) Line += ",\"ipv6\":true";
  } else if (Options.Command == "arp") {
    Line += ",\"network\":" + JsonQuote(Options.Argument);
  }
  return Line + "}";
}

// Requests read from standard input on a thread of their own, handed to the
// main loop through a queue and an event.
class TStdinReader {
public:
  // Because FThread is declared last, the thread starts only after every other member is
  // initialised. It is detached, so destroying the reader does not wait on a getline that may
  // block.
  TStdinReader() : FThread([this] { Loop(); }) { FThread.detach(); }
  TEvent& Ready() { return FReady; }
  // Takes the lines read so far; Ended is set once input has ended.
  std::vector<std::string> Take(bool& Ended) {
    std::lock_guard<std::mutex> Lock(FLock);
    Ended = FEnded;
    // Hands over the whole batch and leaves FLines empty, under the same lock that Loop uses.
    return std::exchange(FLines, {});
  }

private:
  void Loop() {
    std::string Line;
    // Each line sets the auto-reset event and wakes the main loop's ReadLine; several lines may
    // arrive before it takes them.
    while (std::getline(std::cin, Line)) {
      std::lock_guard<std::mutex> Lock(FLock);
      FLines.push_back(Line);
      FReady.Set();
    }
    std::lock_guard<std::mutex> Lock(FLock);
    // The end of input is reported through FEnded with a last Set, so the main loop notices even
    // without a new line.
    FEnded = true;
    FReady.Set();
  }

  std::mutex FLock;
  std::vector<std::string> FLines;
  bool FEnded = false;
  TEvent FReady{TEventReset::erAuto};
  std::thread FThread;
};

// %g drops needless zeros: 3000 gives "3 s" and 1500 gives "1.5 s".
std::string Seconds(uint32_t Ms) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%g s", Ms / 1000.0);
  return Text;
}

// discover: the agents that answer within the time-out.
int Discover(const TOptions& Options) {
  std::vector<TDnsSdService> Agents;
  std::string Problem;
  // Agents collected before a failure are kept in Agents and printed below, even when Status is
  // nonzero.
  const uint32_t Status = BrowseDnsSd(kBonjourServiceType, kBonjourDomain, Options.TimeoutMs, Agents, Problem);
  if (Status == kDnsSdUnavailable) {
    std::cerr << "ostrel-client: no DNS-SD on this system: " << Problem << "\n";
    return 2;
  }
  // With --json and no agents nothing is printed, and the table is skipped too, so only standard
  // error explains.
  if (Options.Json) {
    for (const TDnsSdService& Agent : Agents) std::printf("%s\n", AgentJson(Agent).c_str());
  } else if (!Agents.empty()) {
    std::printf("%s", AgentTable(Agents).c_str());
  }
  std::fflush(stdout);
  // Agents found before a failure have already been printed, but the status is still 2.
  if (Status) {
    std::cerr << "ostrel-client: DNS-SD failed (error " << Status << ": " << Problem << ")\n";
    return 2;
  }
  if (Agents.empty()) {
    std::cerr << "ostrel-client: no agent answered within " << Seconds(Options.TimeoutMs) << "\n";
    return 1;
  }
  return 0;
}

// Where HOST's agent listens, by the rule of ClassifyAgentName: the system
// resolver's addresses for a host name; for an instance name, the addresses
// and the port DNS-SD gives (-p still picks the port). False after telling
// why not.
bool LocateAgent(const TOptions& Options, std::vector<TResolvedAddress>& Addresses, uint16_t& Port) {
  // -p wins over both the default port and the port DNS-SD names.
  Port = Options.Port.value_or(kDefaultPort);
  const TAgentName Name = ClassifyAgentName(Options.Host);
  int ResolveError = 0;
  if (Name.Kind != TAgentNameKind::akInstance) {
    // akHostOrInstance also starts here, and its error is kept for the final message in case
    // DNS-SD finds nothing either.
    ResolveError = ResolveHost(Options.Host, Addresses);
    if (ResolveError == 0) return true;
    if (Name.Kind == TAgentNameKind::akHost) {
      std::cerr << "ostrel-client: cannot resolve " << Options.Host << " (error " << ResolveError << ")\n";
      return false;
    }
  }
  // The browse ends as soon as the instance has an address.
  const auto IsWanted = [&](const TDnsSdService& Service) { return SameDnsName(Service.Name, Name.Label); };
  std::vector<TDnsSdService> Found;
  std::string Problem;
  const uint32_t Status =
      BrowseDnsSd(kBonjourServiceType, kBonjourDomain, Options.TimeoutMs, Found, Problem,
                  [&](const TDnsSdService& Service) { return IsWanted(Service) && !Service.Addresses.empty(); });
  // The search is repeated because the stop predicate also demands an address; an instance found
  // without one is still taken here.
  const auto Agent = std::find_if(Found.begin(), Found.end(), IsWanted);
  if (Agent != Found.end()) {
    Addresses = Agent->Addresses;
    // An instance resolved without an address: its host may still resolve.
    if (Addresses.empty() && ResolveHost(Agent->Host, Addresses) != 0) Addresses.clear();
    if (!Options.Port) Port = Agent->Port;
    if (!Addresses.empty()) return true;
  }
  std::cerr << "ostrel-client: ";
  // For akHostOrInstance the resolver's failure is reported first, then why DNS-SD did not help.
  if (ResolveError) std::cerr << "cannot resolve " << Options.Host << " (error " << ResolveError << "), and ";
  if (Status == kDnsSdUnavailable)
    std::cerr << "no DNS-SD to look for the agent " << Name.Label << ": " << Problem << "\n";
  else if (Agent != Found.end())
    std::cerr << "the agent " << Name.Label << " has no address (host " << Agent->Host << ")\n";
  else if (Status)
    std::cerr << "DNS-SD failed looking for the agent " << Name.Label << " (error " << Status << ": " << Problem
              << ")\n";
  else
    std::cerr << "no agent named " << Name.Label << " answered on DNS-SD within " << Seconds(Options.TimeoutMs)
              << "\n";
  return false;
}

int Run(const TOptions& Options) {
  if (Options.Command == "discover") return Discover(Options);
  // The code is read and the key derived before any network work, so a bad code exits without
  // connecting.
  const TPskKey Key = DeriveKey(PairingCode(Options));

  std::vector<TResolvedAddress> Addresses;
  uint16_t Port = 0;
  if (!LocateAgent(Options, Addresses, Port)) return 2;
  TSocket Socket;
  int Error = 0;
  // Tries each resolved address in order and keeps the first that connects; Error holds the last
  // attempt's failure.
  for (const TResolvedAddress& Address : Addresses) {
    Socket = ConnectTcp(Address, Port, Error);
    if (Socket) break;
  }
  if (!Socket) {
    std::cerr << "ostrel-client: cannot connect to " << Options.Host << " port " << Port << " (error " << Error
              << ")\n";
    return 2;
  }

  std::unique_ptr<TAgentClient> Client;
  try {
    // A failure while constructing the client is reported as OpenSSL missing or unusable.
    Client = std::make_unique<TAgentClient>(std::move(Socket), Key);
  } catch (const std::exception& E) {
    std::cerr << "ostrel-client: OpenSSL is missing or unusable (" << E.what() << ")\n";
    return 2;
  }
  // 15000 is passed as the handshake time-out; any result other than tioOk, tioError and tioClosed
  // counts as a time-out.
  switch (Client->Handshake(15000)) {
    case TTlsIo::tioOk:
      break;
    case TTlsIo::tioError:
      std::cerr << "ostrel-client: the agent refused the TLS handshake (wrong pairing code?)\n";
      return 2;
    case TTlsIo::tioClosed:
      std::cerr << "ostrel-client: the agent closed the connection during the handshake\n";
      return 2;
    default:
      std::cerr << "ostrel-client: the TLS handshake timed out\n";
      return 2;
  }

  // With auto-reset, one wait consumes one Ctrl-C, which is why the interrupted case below checks
  // which event woke the wait.
  TEvent Interrupt(TEventReset::erAuto);
  RouteInterruptsTo(Interrupt);

  // Requests that still wait for their answer, by id.
  std::set<std::string> Pending;
  std::string Running;  // id of a measurement that Ctrl-C cancels
  // Only lines that parse as requests are tracked; others are still sent but never awaited. hello
  // is awaited but cannot be cancelled, while trace and arp become Running, each replacing any
  // earlier one.
  auto Send = [&](const std::string& Line) {
    TAgentRequest Request;
    if (ParseRequest(Line, Request)) {
      if (Request.Cmd == "hello") Pending.insert(Request.Id);
      if (Request.Cmd == "trace" || Request.Cmd == "arp") {
        Pending.insert(Request.Id);
        Running = Request.Id;
      }
    }
    return Client->SendLine(Line);
  };

  std::unique_ptr<TStdinReader> Input;
  // True when there is no stdin reader, so the loop then runs only while requests are pending.
  bool InputEnded = true;
  if (Options.Command == "-") {
    Input = std::make_unique<TStdinReader>();
    InputEnded = false;
  } else if (!Send(RequestFor(Options))) {
    std::cerr << "ostrel-client: the connection broke\n";
    return 2;
  }

  TPrinter Printer;
  int Status = 0;
  bool Cancelled = false;
  // Runs while standard input may still bring requests or an awaited request has not had its final
  // event; in command mode that is the single request.
  while (!InputEnded || !Pending.empty()) {
    if (Input) {
      bool Ended = false;
      for (const std::string& Line : Input->Take(Ended))
        if (!Line.empty()) Send(Line);
      InputEnded = Ended;
    }
    std::string Line;
    // While standard input is open, the wait wakes on new input, so Ctrl-C is seen through IsSet
    // after at most the 500 ms wait; after input ends, the wait wakes on Ctrl-C directly.
    TEvent* Wake = Input && !InputEnded ? &Input->Ready() : &Interrupt;
    const auto Result = Client->ReadLine(Line, 500, Wake);
    switch (Result) {
      case TAgentClient::TReadResult::rrLine:
        break;
      case TAgentClient::TReadResult::rrClosed:
        std::cerr << "ostrel-client: the agent closed the connection\n";
        // A close after all answers keeps the status; with answers outstanding it counts as a lost
        // connection.
        return Pending.empty() ? Status : 2;
      case TAgentClient::TReadResult::rrInterrupted:
      case TAgentClient::TReadResult::rrTimeout:
        // The wait itself may have taken the interrupt already.
        if ((Wake == &Interrupt && Result == TAgentClient::TReadResult::rrInterrupted) ||
            Interrupt.IsSet()) {
          // A second Ctrl-C, or one with nothing running, exits at once with 130; the first one
          // sends a cancel for the running measurement and keeps waiting for its end.
          if (Running.empty() || Cancelled) return 130;
          Cancelled = true;
          Client->SendLine("{\"id\":" + JsonQuote(Running) + ",\"cmd\":\"cancel\"}");
        }
        continue;
    }
    // Raw lines are printed before parsing, so even lines that are not JSON objects appear.
    if (Options.Json) {
      std::printf("%s\n", Line.c_str());
      std::fflush(stdout);
    }
    rapidjson::Document Event;
    if (Event.Parse(Line.c_str(), Line.size()).HasParseError() || !Event.IsObject()) continue;
    if (!Options.Json) Printer.Print(Event);
    const std::string Kind = StringMember(Event, "event");
    const std::string Id = StringMember(Event, "id");
    // hello, done and error are the final events that settle a request; other events are only
    // printed.
    if (Kind == "hello" || Kind == "done" || Kind == "error") {
      Pending.erase(Id);
      if (Id == Running) Running.clear();
      // In stdin mode an error keeps status 1 for the rest of the run; in command mode a later
      // done resets it to 0, so the status follows the last measurement.
      if (Kind == "error") Status = 1;
      if (Kind == "done" && Options.Command != "-") Status = 0;
    }
  }
  Client->Close();
  return Status;
}

}  // namespace
}  // namespace ostrel

// ParseOptions exits by itself on help, version and usage errors; any exception that escapes Run
// gives status 2.
int main(int Argc, char** Argv) {
  try {
    return ostrel::Run(ostrel::ParseOptions(Argc, Argv));
  } catch (const std::exception& E) {
    std::cerr << "ostrel-client: " << E.what() << "\n";
    return 2;
  }
}
