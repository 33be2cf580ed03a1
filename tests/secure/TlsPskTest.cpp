#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/Platform.Library.h"
#include "platform/Platform.Socket.h"
#include "secure/Agent.TlsPsk.h"
#include "tests/secure/TlsPair.h"

namespace ostrel {

// What the tests look at inside a context: the key copy (for the wipe) and
// the SSL_CTX (to make odd clients out of a client context).
struct TTlsContextTestAccess {
  static const uint8_t* Key(const TTlsContext& Ctx) { return Ctx.FKey.data(); }
  static SSL_CTX* Handle(const TTlsContext& Ctx) { return Ctx.FCtx.get(); }
};

namespace {

using Access = TTlsContextTestAccess;

// An OpenSSL function from the library the TLS layer bound, for peers that
// the layer itself would never build.
template <typename TFunction>
TFunction SslFunction(const char* Name) {
  void* Library = LoadProgramLibrary(OpenSslFiles().Ssl);
  return reinterpret_cast<TFunction>(LibrarySymbol(Library, Name));
}

class TlsPsk : public ::testing::Test {
protected:
  void SetUp() override {
    std::string Error;
    ASSERT_TRUE(LoadOpenSsl(Error)) << Error;
    ServerCtx = TTlsContext::Create(Key);
  }

  // A handshake between the server context and a client with Key.
  TTlsPair ConnectedPair() {
    ClientCtx = TTlsContext::CreateClient(Key);
    TTlsPair Pair = Connect(*ServerCtx, *ClientCtx);
    if (!Pair.Server) return Pair;
    const THandshake Result = Handshake(Pair);
    EXPECT_EQ(Result.Server, TTlsIo::tioOk);
    EXPECT_EQ(Result.Client, TTlsIo::tioOk);
    return Pair;
  }

  const TPskKey Key = MakeKey(1);
  std::unique_ptr<TTlsContext> ServerCtx;
  std::unique_ptr<TTlsContext> ClientCtx;
};

TEST_F(TlsPsk, BindingIsDoneOnceAndStaysUsable) {
  for (int I = 0; I < 2; ++I) {
    std::string Error = "left over";
    EXPECT_TRUE(LoadOpenSsl(Error));
    EXPECT_EQ(Error, "");
  }
  EXPECT_EQ(OpenSslErrorText(), "");
}

TEST_F(TlsPsk, SameKeyConnectsAndCarriesDataBothWays) {
  TTlsPair Pair = ConnectedPair();
  ASSERT_TRUE(Pair.Server);

  uint32_t Count = 0;
  ASSERT_EQ(Pair.Client->Write("hello\n", 6, Count), TTlsIo::tioOk);
  EXPECT_EQ(Count, 6u);
  char Buffer[64];
  ASSERT_EQ(ReadWhenReadable(*Pair.Server, Pair.Sockets.Server, Buffer, sizeof Buffer, Count),
            TTlsIo::tioOk);
  EXPECT_EQ(std::string(Buffer, Count), "hello\n");

  ASSERT_EQ(Pair.Server->Write("{\"event\":\"hello\"}\n", 18, Count), TTlsIo::tioOk);
  EXPECT_EQ(Count, 18u);
  ASSERT_EQ(ReadWhenReadable(*Pair.Client, Pair.Sockets.Client, Buffer, sizeof Buffer, Count),
            TTlsIo::tioOk);
  EXPECT_EQ(std::string(Buffer, Count), "{\"event\":\"hello\"}\n");
  EXPECT_EQ(OpenSslErrorText(), "");
}

TEST_F(TlsPsk, KeyOfAnotherCodeFailsTheServerHandshake) {
  ClientCtx = TTlsContext::CreateClient(MakeKey(2));
  TTlsPair Pair = Connect(*ServerCtx, *ClientCtx);
  ASSERT_TRUE(Pair.Server);
  EXPECT_EQ(Handshake(Pair).Server, TTlsIo::tioError);
  EXPECT_EQ(OpenSslErrorText(), "");
}

// Who gets through the server's handshake: a TLS 1.2 client with the
// identity "duqbtr-pdyth", the cipher suite and the key; no other identity,
// however close, and no client that offers only another protocol version.
// Each case runs against two peers: a client context of this layer with its
// OpenSSL settings changed, and openssl s_client (Linux).
struct TPeerCase {
  const char* Name;
  const char* Identity;
  long Version;  // the only protocol version the client offers
  TTlsIo Server;
};
const TPeerCase kPeerCases[] = {
    {"TLS 1.2 PSK", "duqbtr-pdyth", TLS1_2_VERSION, TTlsIo::tioOk},
    {"identity in upper case", "DUQBTR-PDYTH", TLS1_2_VERSION, TTlsIo::tioError},
    {"identity with one capital", "Duqbtr-pdyth", TLS1_2_VERSION, TTlsIo::tioError},
    {"identity one character longer", "duqbtr-pdythX", TLS1_2_VERSION, TTlsIo::tioError},
    {"identity with a trailing blank", "duqbtr-pdyth ", TLS1_2_VERSION, TTlsIo::tioError},
    {"identity one character shorter", "duqbtr-pdyt", TLS1_2_VERSION, TTlsIo::tioError},
    // An error, not a close: the client did send its hello.
    {"TLS 1.3 only", "duqbtr-pdyth", TLS1_3_VERSION, TTlsIo::tioError},
    {"TLS 1.1 only", "duqbtr-pdyth", TLS1_1_VERSION, TTlsIo::tioError},
};

// The identity the client callback below sends, with the right key.
const char* GIdentity = "";
TPskKey GClientKey{};

unsigned int OddIdentityCallback(SSL*, const char*, char* Identity, unsigned int MaxIdentityLen, unsigned char* Psk,
                                 unsigned int MaxPskLen) {
  const std::size_t Length = std::strlen(GIdentity);
  if (Length + 1 > MaxIdentityLen || MaxPskLen < GClientKey.size()) return 0;
  std::memcpy(Identity, GIdentity, Length + 1);
  std::memcpy(Psk, GClientKey.data(), GClientKey.size());
  return static_cast<unsigned int>(GClientKey.size());
}

TEST_F(TlsPsk, OnlyTls12WithTheExactIdentityGetsThrough) {
  const auto SetCallback =
      SslFunction<decltype(&SSL_CTX_set_psk_client_callback)>("SSL_CTX_set_psk_client_callback");
  const auto Ctrl = SslFunction<decltype(&SSL_CTX_ctrl)>("SSL_CTX_ctrl");
  const auto SetCipherList = SslFunction<decltype(&SSL_CTX_set_cipher_list)>("SSL_CTX_set_cipher_list");
  ASSERT_TRUE(SetCallback && Ctrl && SetCipherList);
  GClientKey = Key;
  for (const TPeerCase& Case : kPeerCases) {
    SCOPED_TRACE(Case.Name);
    GIdentity = Case.Identity;
    ClientCtx = TTlsContext::CreateClient(Key);
    SSL_CTX* Handle = Access::Handle(*ClientCtx);
    SetCallback(Handle, &OddIdentityCallback);
    // Maximum first: the minimum may not exceed it.
    Ctrl(Handle, SSL_CTRL_SET_MAX_PROTO_VERSION, Case.Version, nullptr);
    Ctrl(Handle, SSL_CTRL_SET_MIN_PROTO_VERSION, Case.Version, nullptr);
    // TLS 1.1 has no GCM suites.
    if (Case.Version == TLS1_1_VERSION) {
      ASSERT_EQ(SetCipherList(Handle, "PSK-AES128-CBC-SHA"), 1);
    }
    TTlsPair Pair = Connect(*ServerCtx, *ClientCtx);
    ASSERT_TRUE(Pair.Server);
    EXPECT_EQ(Handshake(Pair).Server, Case.Server);
  }
}

TEST_F(TlsPsk, ReadWithoutDataWantsReadAndCloseNotifyCloses) {
  TTlsPair Pair = ConnectedPair();
  ASSERT_TRUE(Pair.Server);
  char Buffer[64];
  uint32_t Count = 123;
  EXPECT_EQ(Pair.Server->Read(Buffer, sizeof Buffer, Count), TTlsIo::tioWantRead);
  EXPECT_EQ(Count, 0u);

  Pair.Client->Shutdown();
  Count = 123;
  EXPECT_EQ(ReadWhenReadable(*Pair.Server, Pair.Sockets.Server, Buffer, sizeof Buffer, Count),
            TTlsIo::tioClosed);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(OpenSslErrorText(), "");
}

TEST_F(TlsPsk, PendingCountsBufferedBytesThatReadReturnsAtOnce) {
  TTlsPair Pair = ConnectedPair();
  ASSERT_TRUE(Pair.Server);
  const std::string Sent(100, 'p');
  uint32_t Count = 0;
  ASSERT_EQ(Pair.Client->Write(Sent.data(), static_cast<uint32_t>(Sent.size()), Count), TTlsIo::tioOk);

  EXPECT_EQ(Pair.Server->Pending(), 0u);
  char Buffer[256];
  ASSERT_EQ(ReadWhenReadable(*Pair.Server, Pair.Sockets.Server, Buffer, 10, Count), TTlsIo::tioOk);
  EXPECT_EQ(Count, 10u);
  EXPECT_EQ(Pair.Server->Pending(), 90u);
  // Nothing is left on the socket; the rest comes from the buffer.
  ASSERT_EQ(Pair.Server->Read(Buffer + 10, sizeof Buffer - 10, Count), TTlsIo::tioOk);
  EXPECT_EQ(Count, 90u);
  EXPECT_EQ(std::string(Buffer, 100), Sent);
  EXPECT_EQ(Pair.Server->Pending(), 0u);
  EXPECT_EQ(Pair.Server->Read(Buffer, sizeof Buffer, Count), TTlsIo::tioWantRead);
}

// The client vanishes without TLS shutdown; the data it never read makes its
// system answer with a reset. The agent's side then writes into a dead
// connection.
TEST_F(TlsPsk, PeerGoneWriteClosesAndShutdownLeavesNoErrors) {
  for (bool WriteFirst : {true, false}) {
    SCOPED_TRACE(WriteFirst ? "write, then shutdown" : "shutdown alone");
    TTlsPair Pair = ConnectedPair();
    ASSERT_TRUE(Pair.Server);
    const std::string Unread(1000, 'u');
    uint32_t Count = 0;
    ASSERT_EQ(Pair.Server->Write(Unread.data(), static_cast<uint32_t>(Unread.size()), Count), TTlsIo::tioOk);
    ASSERT_EQ(Pair.Sockets.Client.WaitReadable(kBound), 1);
    Pair.Client.reset();
    Pair.Sockets.Client.Close();
    ASSERT_EQ(Pair.Sockets.Server.WaitReadable(kBound), 1);

    if (WriteFirst) {
      // The first send after the reset may still be taken by a system that
      // has not seen it; the one after cannot be.
      TTlsIo Io = Pair.Server->Write("x", 1, Count);
      if (Io == TTlsIo::tioOk) Io = Pair.Server->Write("x", 1, Count);
      EXPECT_EQ(Io, TTlsIo::tioClosed);
      EXPECT_EQ(Count, 0u);
    }
    Pair.Server->Shutdown();
    EXPECT_EQ(OpenSslErrorText(), "");
  }
}

// The session shuts TLS down on every way out, also when the handshake never
// finished (a client that opened TCP and stayed silent); OpenSSL refuses that
// shutdown with an error of its own, which must not stay on the queue.
TEST_F(TlsPsk, ShutdownDuringTheHandshakeLeavesNoErrors) {
  ClientCtx = TTlsContext::CreateClient(Key);
  TTlsPair Pair = Connect(*ServerCtx, *ClientCtx);
  ASSERT_TRUE(Pair.Server);
  EXPECT_EQ(Pair.Server->Accept(), TTlsIo::tioWantRead);
  Pair.Server->Shutdown();
  EXPECT_EQ(OpenSslErrorText(), "");
}

TEST_F(TlsPsk, DestroyedContextLeavesZerosWhereTheKeyWas) {
  std::optional<TTlsContext> Ctx;
  Ctx.emplace(Key, false);
  const volatile uint8_t* Copy = Access::Key(*Ctx);
  for (std::size_t I = 0; I < Key.size(); ++I) ASSERT_EQ(Copy[I], Key[I]);
  Ctx.reset();
  // The storage belongs to the optional and outlives the object.
  for (std::size_t I = 0; I < Key.size(); ++I) EXPECT_EQ(Copy[I], 0) << "byte " << I;
}

#ifndef _WIN32
// openssl s_client as an independent peer. The key travels in hex on its
// command line: a test key, on a local process, and never printed.
class TlsPskAgainstSClient : public TlsPsk {
protected:
  void SetUp() override {
    TlsPsk::SetUp();
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl command not installed";
  }
  void TearDown() override { EndChild(); }

  // s_client ends by itself once its connection is over; a fault must not
  // leave it behind.
  void EndChild() {
    if (FChild > 0) {
      kill(FChild, SIGKILL);
      waitpid(FChild, nullptr, 0);
    }
    FChild = -1;
  }

  // The server's handshake against s_client started with Options.
  TTlsIo ServerHandshake(const std::vector<std::string>& Options) {
    int Error = 0;
    TSocket Listener = TSocket::OpenTcp(TAddressFamily::afInet, Error);
    EXPECT_EQ(Listener.BindLoopback(0), 0);
    EXPECT_EQ(Listener.Listen(1), 0);
    static const char Hex[] = "0123456789abcdef";
    std::string KeyHex;
    for (uint8_t Byte : Key) {
      KeyHex += Hex[Byte >> 4];
      KeyHex += Hex[Byte & 15];
    }
    std::vector<std::string> Args = {"openssl", "s_client", "-connect",
                                     "127.0.0.1:" + std::to_string(Listener.LocalPort()), "-psk", KeyHex};
    Args.insert(Args.end(), Options.begin(), Options.end());
    std::vector<char*> Argv;
    for (std::string& Arg : Args) Argv.push_back(Arg.data());
    Argv.push_back(nullptr);

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    for (int Fd = 0; Fd <= 2; ++Fd) posix_spawn_file_actions_addopen(&Actions, Fd, "/dev/null", O_RDWR, 0);
    const int Spawned = posix_spawn(&FChild, "/usr/bin/openssl", &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    EXPECT_EQ(Spawned, 0);
    if (Spawned != 0) return TTlsIo::tioError;

    EXPECT_EQ(Listener.WaitReadable(kBound), 1);
    TSocket Socket = Listener.Accept(&Error);
    EXPECT_TRUE(Socket) << Error;
    if (!Socket) return TTlsIo::tioError;
    EXPECT_EQ(Socket.SetNonBlocking(true), 0);
    std::unique_ptr<TTlsConnection> Tls = TTlsConnection::Create(*ServerCtx, Socket.Native());
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    TTlsIo Io;
    while (Wants(Io = Tls->Accept()) && std::chrono::steady_clock::now() < Deadline) Socket.WaitReadable(50);
    return Io;
  }

  pid_t FChild = -1;
};

TEST_F(TlsPskAgainstSClient, OnlyTls12WithTheExactIdentityGetsThrough) {
  for (const TPeerCase& Case : kPeerCases) {
    SCOPED_TRACE(Case.Name);
    std::vector<std::string> Options;
    if (Case.Version == TLS1_2_VERSION) Options = {"-tls1_2", "-cipher", PskCipherList};
    if (Case.Version == TLS1_3_VERSION) Options = {"-tls1_3"};
    // s_client's default security level would not even offer TLS 1.1.
    if (Case.Version == TLS1_1_VERSION) Options = {"-tls1_1", "-cipher", "PSK@SECLEVEL=0"};
    Options.insert(Options.end(), {"-psk_identity", Case.Identity});
    EXPECT_EQ(ServerHandshake(Options), Case.Server);
    EndChild();
  }
}
#endif

// The binding step with a loader of the test's own: which file or entry
// point a failure names.
TEST(TlsPskBinding, MissingLibraryNamesItsFile) {
  const TOpenSslFiles Files = OpenSslFiles();
  static int CryptoTag, SslTag;
  for (const char* Missing : {Files.Crypto, Files.Ssl}) {
    std::vector<std::string> Asked;
    const TOpenSslLoader Loader{
        [&](const std::string& File) -> void* {
          Asked.push_back(File);
          if (File == Missing) return nullptr;
          return File == Files.Crypto ? &CryptoTag : &SslTag;
        },
        [](void* Library, const char*) -> void* { return Library; }};
    EXPECT_EQ(TryResolveOpenSsl(Loader), Missing);
    // The crypto library first; after a failure nothing more is tried.
    EXPECT_EQ(Asked.front(), Files.Crypto);
    EXPECT_EQ(Asked.back(), Missing);
  }
}

// Whichever entry point is missing, the binding fails and names it; with
// two missing, the one it asks for first; nothing is asked after it.
TEST(TlsPskBinding, TheFirstMissingEntryPointIsNamed) {
  static int CryptoTag, SslTag;
  // The loader hides the names in Hidden and records what it is asked.
  auto Resolve = [](const std::vector<std::string>& Hidden, std::vector<std::string>& Asked) {
    const TOpenSslLoader Loader{
        [](const std::string& File) -> void* { return File == OpenSslFiles().Crypto ? &CryptoTag : &SslTag; },
        [&](void* Library, const char* Name) -> void* {
          Asked.push_back(Name);
          for (const std::string& Missing : Hidden)
            if (Missing == Name) return nullptr;
          return Library;
        }};
    return TryResolveOpenSsl(Loader);
  };
  std::vector<std::string> All;
  ASSERT_EQ(Resolve({}, All), "");
  ASSERT_FALSE(All.empty());
  for (std::size_t I = 0; I < All.size(); ++I) {
    SCOPED_TRACE(All[I]);
    std::vector<std::string> Asked;
    EXPECT_EQ(Resolve({All[I]}, Asked), All[I]);
    EXPECT_EQ(Asked.back(), All[I]) << "asked for more after the missing one";
    if (I + 1 < All.size()) {
      Asked.clear();
      EXPECT_EQ(Resolve({All.back(), All[I]}, Asked), All[I]);
    }
  }
  // The names the binding step's errors are known by.
  for (const char* Name : {"SSL_CTX_set_psk_client_callback", "SSL_CTX_set_security_level", "ERR_clear_error"}) {
    std::vector<std::string> Asked;
    EXPECT_EQ(Resolve({Name}, Asked), Name);
  }
}

TEST(TlsPskBinding, AFailedBindingIsNeverRetried) {
  TLibraryBinding Binding;
  std::string Error;
  int Attempts = 0;
  EXPECT_FALSE(Binding.Run([&] {
    ++Attempts;
    throw ETlsError(OpenSslFiles().Ssl);
  }, Error));
  EXPECT_EQ(Error, OpenSslFiles().Ssl);
  // The library is in place now; the process still keeps the failure.
  for (int I = 0; I < 2; ++I) {
    Error.clear();
    EXPECT_FALSE(Binding.Run([&] { ++Attempts; }, Error));
    EXPECT_EQ(Error, OpenSslFiles().Ssl);
  }
  EXPECT_EQ(Attempts, 1);
  EXPECT_FALSE(Binding.Bound());

  TLibraryBinding Good;
  EXPECT_TRUE(Good.Run([&] { ++Attempts; }, Error));
  EXPECT_TRUE(Good.Run([&] { ++Attempts; }, Error));
  EXPECT_EQ(Error, "");
  EXPECT_EQ(Attempts, 2);
  EXPECT_TRUE(Good.Bound());
}

}  // namespace
}  // namespace ostrel
