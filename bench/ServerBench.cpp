// Client side of the server benchmarks (bench/server-bench.sh drives it).
//
//   server-bench handshake PORT CODE COUNT agent|rev
//     COUNT times: connect, TLS-PSK handshake, one line out, one line back.
//     "agent" sends a hello request; "rev" sends a line to an OpenSSL
//     s_server -rev, which answers it reversed. Prints the mean in ms.
//   server-bench idle PORT CODE CLIENTS SECONDS
//     Holds CLIENTS connected sessions for SECONDS, then prints "held N".
//   server-bench hello PORT CODE COUNT IDLE
//     The paired client's hello (connect, handshake, hello, answer) COUNT
//     times alone and COUNT times while IDLE TCP connections that never send
//     a byte stay open: one that the agent closes is opened again at once.
//     Prints the mean, median and 95th percentile in ms of each, and how
//     many idle connections the agent closed.
//   server-bench flood PORT CODE SECONDS
//     One paired client sends hello requests for SECONDS and reads nothing.
//     Prints "flooding" when it starts, then the bytes it got sent.
//   server-bench scan PORT CODE CLIENTS NETWORK
//     CLIENTS paired clients ask for an ARP scan of NETWORK at once and read
//     until each has its "done". Prints the seconds until the last one and
//     the fewest and most entries a client got; fails when one gets no
//     "arp" and "done".
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Agent.Client.h"
#include "platform/Platform.Clock.h"
#include "secure/Agent.Pairing.h"

namespace ostrel {
namespace {

TSocket ConnectTo(uint16_t Port) {
  int Error = 0;
  TSocket Socket = TSocket::OpenTcp(TAddressFamily::afInet, Error);
  if (Socket && Socket.ConnectLoopback(Port) != 0) Socket.Close();
  return Socket;
}

std::unique_ptr<TAgentClient> Open(uint16_t Port, const TPskKey& Key) {
  TSocket Socket = ConnectTo(Port);
  if (!Socket) return nullptr;
  auto Client = std::make_unique<TAgentClient>(std::move(Socket), Key);
  if (Client->Handshake(10000) != TTlsIo::tioOk) return nullptr;
  return Client;
}

double MsSince(int64_t Start) { return (HighResCounter() - Start) * 1000.0 / HighResFrequency(); }

// Connect, handshake, one line out and its answer back; the time in ms, or a
// negative one when a step failed.
double RoundTrip(uint16_t Port, const TPskKey& Key, std::string_view Line) {
  const int64_t Start = HighResCounter();
  auto Client = Open(Port, Key);
  if (!Client) return -1;
  Client->SendLine(Line);
  std::string Answer;
  if (Client->ReadLine(Answer, 10000) != TAgentClient::TReadResult::rrLine) return -1;
  Client->Close();
  return MsSince(Start);
}

constexpr std::string_view kHello = "{\"id\":\"1\",\"cmd\":\"hello\"}";

int Handshakes(uint16_t Port, const TPskKey& Key, int Count, bool Rev) {
  double Total = 0;
  for (int I = 0; I < Count; ++I) {
    const double Ms = RoundTrip(Port, Key, Rev ? "olleh" : kHello);
    if (Ms < 0) return 1;
    Total += Ms;
  }
  std::printf("%.3f\n", Total / Count);
  return 0;
}

int Idle(uint16_t Port, const TPskKey& Key, int Count, int Seconds) {
  std::vector<std::unique_ptr<TAgentClient>> Clients;
  for (int I = 0; I < Count; ++I) {
    auto Client = Open(Port, Key);
    if (!Client) return 1;
    Clients.push_back(std::move(Client));
  }
  std::printf("connected %d\n", Count);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(Seconds));
  std::printf("held %d\n", Count);
  return 0;
}

// Keeps Count TCP connections open that never send: each one the agent
// closes is replaced at once, as someone who wants to hold the agent's slots
// would do.
class TIdleKeeper {
public:
  TIdleKeeper(uint16_t Port, int Count) : FPort(Port), FSockets(static_cast<std::size_t>(Count)) {
    for (auto& Socket : FSockets) Socket = ConnectTo(Port);
    FThread = std::thread([this] { Keep(); });
  }
  ~TIdleKeeper() {
    FStop = true;
    FThread.join();
  }
  long Reopened() const { return FReopened.load(); }

private:
  void Keep() {
    std::vector<pollfd> Fds(FSockets.size());
    while (!FStop) {
      for (std::size_t I = 0; I < FSockets.size(); ++I) Fds[I] = {FSockets[I].Native(), POLLIN, 0};
      if (poll(Fds.data(), Fds.size(), 50) <= 0) continue;
      for (std::size_t I = 0; I < FSockets.size(); ++I) {
        if (Fds[I].revents == 0) continue;
        FSockets[I] = ConnectTo(FPort);  // the agent sends nothing: readable means closed
        ++FReopened;
      }
    }
  }

  const uint16_t FPort;
  std::vector<TSocket> FSockets;
  std::atomic<bool> FStop{false};
  std::atomic<long> FReopened{0};
  std::thread FThread;
};

struct TTimes {
  std::vector<double> Ms;
  std::string Summary() {
    std::sort(Ms.begin(), Ms.end());
    double Total = 0;
    for (double M : Ms) Total += M;
    char Text[64];
    std::snprintf(Text, sizeof Text, "%.3f %.3f %.3f", Total / Ms.size(), Ms[Ms.size() / 2], Ms[Ms.size() * 95 / 100]);
    return Text;
  }
};

// Blocks of rounds alone and rounds with the idle connections take turns, so
// that whatever else the machine does falls on both alike.
int Hellos(uint16_t Port, const TPskKey& Key, int Count, int IdleCount) {
  constexpr int kBlocks = 5;
  TTimes Alone, WithIdle;
  long Reopened = 0;
  for (int Block = 0; Block < kBlocks; ++Block) {
    for (int Idle = 0; Idle < 2; ++Idle) {
      std::unique_ptr<TIdleKeeper> Keeper;
      if (Idle) {
        Keeper = std::make_unique<TIdleKeeper>(Port, IdleCount);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the slots are taken
      }
      for (int I = 0; I < Count / kBlocks; ++I) {
        const double Ms = RoundTrip(Port, Key, kHello);
        if (Ms < 0) return 1;
        (Idle ? WithIdle : Alone).Ms.push_back(Ms);
      }
      if (Keeper) Reopened += Keeper->Reopened();
      Keeper.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // their sessions end
    }
  }
  std::printf("%s %s %ld\n", Alone.Summary().c_str(), WithIdle.Summary().c_str(), Reopened);
  return 0;
}

int Flood(uint16_t Port, const TPskKey& Key, int Seconds) {
  auto Client = Open(Port, Key);
  if (!Client) return 1;
  std::string Chunk;
  for (int I = 0; I < 1000; ++I) Chunk += std::string(kHello) + "\n";
  std::printf("flooding\n");
  std::fflush(stdout);
  // A send that the agent holds back blocks: it runs in a thread of its own,
  // which ends with the connection.
  std::atomic<unsigned long long> Sent{0};
  std::thread Sender([&] {
    while (Client->SendRaw(Chunk)) Sent += Chunk.size();
  });
  std::this_thread::sleep_for(std::chrono::seconds(Seconds));
  Client->Socket().Shutdown(TShutdownHow::shBoth);
  Sender.join();
  std::printf("sent %llu\n", Sent.load());
  return 0;
}

int Scans(uint16_t Port, const TPskKey& Key, int Count, const std::string& Network) {
  std::vector<std::unique_ptr<TAgentClient>> Clients;
  for (int I = 0; I < Count; ++I) {
    auto Client = Open(Port, Key);
    if (!Client) return 1;
    Clients.push_back(std::move(Client));
  }
  const int64_t Start = HighResCounter();
  for (int I = 0; I < Count; ++I)
    Clients[I]->SendLine("{\"id\":\"s" + std::to_string(I) + "\",\"cmd\":\"arp\",\"network\":\"" + Network + "\"}");
  std::size_t Fewest = SIZE_MAX, Most = 0;
  for (auto& Client : Clients) {
    std::string Arp, Done;
    if (Client->ReadLine(Arp, 120000) != TAgentClient::TReadResult::rrLine ||
        Client->ReadLine(Done, 120000) != TAgentClient::TReadResult::rrLine)
      return 1;
    if (Arp.find("\"event\":\"arp\"") == std::string::npos || Done.find("\"event\":\"done\"") == std::string::npos) {
      std::fprintf(stderr, "unexpected: %s / %s\n", Arp.c_str(), Done.c_str());
      return 1;
    }
    const std::size_t Entries = static_cast<std::size_t>(std::count(Arp.begin(), Arp.end(), '{')) - 1;
    Fewest = std::min(Fewest, Entries);
    Most = std::max(Most, Entries);
  }
  std::printf("%.2f %zu %zu\n", MsSince(Start) / 1000, Fewest, Most);
  return 0;
}

int Main(int Argc, char** Argv) {
  if (Argc < 5) {
    std::fprintf(stderr, "usage: server-bench handshake|idle|hello|flood|scan PORT CODE ...\n");
    return 2;
  }
  const std::string Mode = Argv[1];
  const auto Port = static_cast<uint16_t>(std::stoi(Argv[2]));
  std::string Code;
  if (!NormalizeCode(Argv[3], Code)) return 2;
  const TPskKey Key = DeriveKey(Code);
  const int Count = std::stoi(Argv[4]);
  if (Mode == "flood") return Flood(Port, Key, Count);
  if (Argc != 6) return 2;
  if (Mode == "handshake") return Handshakes(Port, Key, Count, std::string(Argv[5]) == "rev");
  if (Mode == "idle") return Idle(Port, Key, Count, std::stoi(Argv[5]));
  if (Mode == "hello") return Hellos(Port, Key, Count, std::stoi(Argv[5]));
  if (Mode == "scan") return Scans(Port, Key, Count, Argv[5]);
  return 2;
}

}  // namespace
}  // namespace ostrel

int main(int Argc, char** Argv) { return ostrel::Main(Argc, Argv); }
