// The cost of the one cipher suite, with the OpenSSL libraries the program
// binds (on Windows the DLLs beside it): figures, not assertions.
//   aes    AES-128-GCM encryption of 16 KiB records (the TLS record size)
//          through libcrypto's EVP interface: MB/s.
//   tls    1 MiB from the agent's TLS server to its client over loopback,
//          through the agent's own TLS layer (TLS 1.2, PSK-AES128-GCM-SHA256),
//          after the handshake: milliseconds per transfer.
// Usage: tls-bench aes MIB | tls ROUNDS
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.Library.h"
#include "platform/Platform.Socket.h"
#include "secure/Agent.TlsPsk.h"

namespace ostrel {
namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::duration D) { return std::chrono::duration<double>(D).count(); }

// Prints the reason on stderr and ends the process with status 1; every failure in the benchmark
// goes through here, so no function returns an error code to check.
[[noreturn]] void Fail(const std::string& What) {
  std::fprintf(stderr, "tls-bench: %s\n", What.c_str());
  std::exit(1);
}

// libcrypto's EVP entry points, from the library the TLS layer bound.
struct TEvp {
// The seven entry points are listed once and expanded twice below, into a field for each function
// and into its binding, so a name added here gets both.
#define OSTREL_EVP(X)          \
  X(EVP_CIPHER_CTX_new)        \
  X(EVP_CIPHER_CTX_free)       \
  X(EVP_CIPHER_CTX_ctrl)       \
  X(EVP_aes_128_gcm)           \
  X(EVP_EncryptInit_ex)        \
  X(EVP_EncryptUpdate)         \
  X(EVP_EncryptFinal_ex)
// Each field has the exact pointer type of the function declared in openssl/evp.h, so calls
// through it are checked against that header while the code comes from the loaded library.
#define OSTREL_FIELD(Name) decltype(&::Name) Name = nullptr;
  OSTREL_EVP(OSTREL_FIELD)
#undef OSTREL_FIELD

  TEvp() {
    void* Crypto = LoadProgramLibrary(OpenSslFiles().Crypto);
    // A missing library or symbol ends the run through Fail, naming the file or the symbol.
    if (!Crypto) Fail(OpenSslFiles().Crypto);
#define OSTREL_BIND(Name)                                                             \
  Name = reinterpret_cast<decltype(Name)>(LibrarySymbol(Crypto, #Name));              \
  if (!Name) Fail(#Name);
    OSTREL_EVP(OSTREL_BIND)
#undef OSTREL_BIND
  }
};

int Aes(int MiB) {
  const TEvp Evp;
  constexpr int kRecord = 16384;
  // Cipher has 16 bytes beyond a record, room for whatever the final call writes after the
  // update's output.
  std::vector<unsigned char> Plain(kRecord, 0x5A), Cipher(kRecord + 16);
  unsigned char Key[16] = {1, 2, 3}, Nonce[12] = {4, 5, 6}, Tag[16];
  EVP_CIPHER_CTX* Ctx = Evp.EVP_CIPHER_CTX_new();
  // 64 records of 16 KiB make 1 MiB, so MiB 10 encrypts 640 records.
  const int Records = MiB * 64;
  const auto Start = TClock::now();
  for (int I = 0; I < Records; ++I) {
    Nonce[11] = static_cast<unsigned char>(I);
    int Length = 0;
    // Each record gets its own init, update, final and tag read, so the figure includes the
    // per-record set-up as well as the bulk encryption.
    if (Evp.EVP_EncryptInit_ex(Ctx, Evp.EVP_aes_128_gcm(), nullptr, Key, Nonce) != 1 ||
        Evp.EVP_EncryptUpdate(Ctx, Cipher.data(), &Length, Plain.data(), kRecord) != 1 ||
        Evp.EVP_EncryptFinal_ex(Ctx, Cipher.data() + Length, &Length) != 1 ||
        Evp.EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_GCM_GET_TAG, 16, Tag) != 1)
      Fail("AES-128-GCM");
  }
  // The clock stops before the context is freed, so only the encryption loop is timed.
  const double Elapsed = Seconds(TClock::now() - Start);
  Evp.EVP_CIPHER_CTX_free(Ctx);
  // Decimal megabytes per second: 1 MiB is 1.048576 MB, so 100 MiB in 0.5 s prints 210 MB/s.
  std::printf("aes-128-gcm: %.0f MB/s (%d MiB in 16 KiB records, %.3f s)\n", MiB * 1.048576 / Elapsed, MiB,
              Elapsed);
  return 0;
}

// A connected loopback pair, blocking.
void ConnectPair(TSocket& Client, TSocket& Server) {
  int Error = 0;
  TSocket Listener = TSocket::OpenTcp(TAddressFamily::afInet, Error);
  // Port 0 lets the system pick a free loopback port, which LocalPort reads back for the client; a
  // backlog of 1 is enough for the single connection.
  if (!Listener || Listener.BindLoopback(0) != 0 || Listener.Listen(1) != 0) Fail("listen");
  Client = TSocket::OpenTcp(TAddressFamily::afInet, Error);
  if (!Client || Client.ConnectLoopback(Listener.LocalPort()) != 0) Fail("connect");
  // The connect has already completed against the backlog, so one thread can connect and then
  // accept on blocking sockets.
  Server = Listener.Accept(&Error);
  if (!Server) Fail("accept");
}

// Every round makes a new pair and new TLS connections, so each repeats the handshake, but only
// the transfer after it is timed; the result is in seconds.
double TransferOnce(TTlsContext& ServerCtx, TTlsContext& ClientCtx, const std::vector<char>& Data) {
  TSocket ClientSocket, ServerSocket;
  ConnectPair(ClientSocket, ServerSocket);
  auto Server = TTlsConnection::Create(ServerCtx, ServerSocket.Native());
  auto Client = TTlsConnection::Create(ClientCtx, ClientSocket.Native());
  // Blocking sockets: each side's handshake runs on its own thread.
  std::thread Accepting([&] {
    if (Server->Accept() != TTlsIo::tioOk) Fail("server handshake");
  });
  if (Client->Connect() != TTlsIo::tioOk) Fail("client handshake");
  Accepting.join();

  // The clock starts only after the join, when both handshakes are complete.
  const auto Start = TClock::now();
  std::thread Writer([&] {
    constexpr uint32_t kChunk = 16384;
    // The server writes in 16 KiB pieces; the last is shorter when the size is not a multiple,
    // which 1 MiB (exactly 64 pieces) never hits.
    for (std::size_t Done = 0; Done < Data.size(); Done += kChunk) {
      uint32_t Count = 0;
      const uint32_t Length = static_cast<uint32_t>(std::min<std::size_t>(kChunk, Data.size() - Done));
      if (Server->Write(Data.data() + Done, Length, Count) != TTlsIo::tioOk) Fail("write");
    }
  });
  std::vector<char> Buffer(65536);
  std::size_t Got = 0;
  while (Got < Data.size()) {
    uint32_t Count = 0;
    // A read returns whatever one record or buffer held, so counts are summed until every byte has
    // arrived.
    if (Client->Read(Buffer.data(), static_cast<uint32_t>(Buffer.size()), Count) != TTlsIo::tioOk) Fail("read");
    Got += Count;
  }
  // The clock stops when the client holds the last byte, before the writer is joined, so the
  // thread's exit is not counted.
  const double Elapsed = Seconds(TClock::now() - Start);
  Writer.join();
  Client->Shutdown();
  Server->Shutdown();
  return Elapsed;
}

int Tls(int Rounds) {
  if (!EnsureWinsock()) Fail("sockets");
  TPskKey Key{};
  // Both contexts get this same key, which the PSK handshake needs in order to succeed.
  for (std::size_t I = 0; I < Key.size(); ++I) Key[I] = static_cast<uint8_t>(I * 7 + 1);
  const auto ServerCtx = TTlsContext::Create(Key);
  const auto ClientCtx = TTlsContext::CreateClient(Key);
  const std::vector<char> Data(1 << 20, 'x');
  std::vector<double> Times;
  // Times are kept in ms and sorted so the median is the middle element: with 5 rounds, index 2.
  for (int I = 0; I < Rounds; ++I) Times.push_back(TransferOnce(*ServerCtx, *ClientCtx, Data) * 1000);
  std::sort(Times.begin(), Times.end());
  // MB/s at the median: 1.048576 MB over the median in seconds, so a 5 ms median prints 210 MB/s.
  std::printf("tls 1 MiB: median %.2f ms, min %.2f, max %.2f (%d rounds; %.0f MB/s at the median)\n",
              Times[Times.size() / 2], Times.front(), Times.back(), Rounds, 1.048576 / (Times[Times.size() / 2] / 1000));
  return 0;
}

}  // namespace
}  // namespace ostrel

int main(int Argc, char** Argv) {
  if (Argc != 3) ostrel::Fail("usage: tls-bench aes MIB | tls ROUNDS");
  std::string Error;
  // The agent's own binding and start-up of OpenSSL.
  if (!ostrel::LoadOpenSsl(Error)) ostrel::Fail(Error);
  const std::string Mode = Argv[1];
  // atoi gives 0 for text that is not a number, so "abc" is rejected with the negatives by the
  // check below.
  const int Count = std::atoi(Argv[2]);
  if (Count <= 0) ostrel::Fail("a positive count");
  if (Mode == "aes") return ostrel::Aes(Count);
  if (Mode == "tls") return ostrel::Tls(Count);
  // Fail does not return, so an unknown mode needs no return value after it.
  ostrel::Fail("usage: tls-bench aes MIB | tls ROUNDS");
}
