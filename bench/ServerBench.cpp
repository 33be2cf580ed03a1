// Client side of the server benchmarks (bench/server-bench.sh drives it).
//
//   server-bench handshake PORT CODE COUNT agent|rev
//     COUNT times: connect, TLS-PSK handshake, one line out, one line back.
//     "agent" sends a hello request; "rev" sends a line to an OpenSSL
//     s_server -rev, which answers it reversed. Prints the mean in ms.
//   server-bench idle PORT CODE CLIENTS SECONDS
//     Holds CLIENTS connected sessions for SECONDS, then prints "held N".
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

std::unique_ptr<TAgentClient> Open(uint16_t Port, const TPskKey& Key) {
  int Error = 0;
  TSocket Socket = TSocket::OpenTcp(TAddressFamily::afInet, Error);
  if (!Socket || Socket.ConnectLoopback(Port) != 0) return nullptr;
  auto Client = std::make_unique<TAgentClient>(std::move(Socket), Key);
  if (Client->Handshake(10000) != TTlsIo::tioOk) return nullptr;
  return Client;
}

int Main(int Argc, char** Argv) {
  if (Argc != 6) {
    std::fprintf(stderr, "usage: server-bench handshake|idle PORT CODE N MODE|SECONDS\n");
    return 2;
  }
  const std::string Mode = Argv[1];
  const auto Port = static_cast<uint16_t>(std::stoi(Argv[2]));
  std::string Code;
  if (!NormalizeCode(Argv[3], Code)) return 2;
  const TPskKey Key = DeriveKey(Code);
  const int Count = std::stoi(Argv[4]);

  if (Mode == "handshake") {
    const bool Rev = std::string(Argv[5]) == "rev";
    const int64_t Start = HighResCounter();
    for (int I = 0; I < Count; ++I) {
      auto Client = Open(Port, Key);
      if (!Client) return 1;
      Client->SendLine(Rev ? "olleh" : "{\"id\":\"1\",\"cmd\":\"hello\"}");
      std::string Line;
      if (Client->ReadLine(Line, 10000) != TAgentClient::TReadResult::rrLine) return 1;
      Client->Close();
    }
    const double Ms = (HighResCounter() - Start) * 1000.0 / HighResFrequency() / Count;
    std::printf("%.3f\n", Ms);
    return 0;
  }
  if (Mode == "idle") {
    std::vector<std::unique_ptr<TAgentClient>> Clients;
    for (int I = 0; I < Count; ++I) {
      auto Client = Open(Port, Key);
      if (!Client) return 1;
      Clients.push_back(std::move(Client));
    }
    std::printf("connected %d\n", Count);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(Argv[5])));
    std::printf("held %d\n", Count);
    return 0;
  }
  return 2;
}

}  // namespace
}  // namespace ostrel

int main(int Argc, char** Argv) { return ostrel::Main(Argc, Argv); }
