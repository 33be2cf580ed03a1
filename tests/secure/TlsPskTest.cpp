#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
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

static_assert(std::is_base_of_v<std::runtime_error, ETlsError>);
static_assert(static_cast<int>(TTlsIo::tioOk) == 0 && static_cast<int>(TTlsIo::tioWantRead) == 1 &&
              static_cast<int>(TTlsIo::tioWantWrite) == 2 && static_cast<int>(TTlsIo::tioClosed) == 3 &&
              static_cast<int>(TTlsIo::tioError) == 4);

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

// A client whose callback sends its own identity (with the right key).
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

TEST_F(TlsPsk, OnlyTheExactIdentityGetsThrough) {
  const auto SetCallback =
      SslFunction<decltype(&SSL_CTX_set_psk_client_callback)>("SSL_CTX_set_psk_client_callback");
  ASSERT_NE(SetCallback, nullptr);
  struct TCase {
    const char* Identity;
    TTlsIo Server;
  } const Cases[] = {
      {"duqbtr-pdyth", TTlsIo::tioOk},  // the odd client itself works
      {"DUQBTR-PDYTH", TTlsIo::tioError},
      {"Duqbtr-pdyth", TTlsIo::tioError},
      {"duqbtr-pdythX", TTlsIo::tioError},
      {"duqbtr-pdyth ", TTlsIo::tioError},
      {"duqbtr-pdyt", TTlsIo::tioError},
  };
  GClientKey = Key;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Identity);
    GIdentity = Case.Identity;
    ClientCtx = TTlsContext::CreateClient(Key);
    SetCallback(Access::Handle(*ClientCtx), &OddIdentityCallback);
    TTlsPair Pair = Connect(*ServerCtx, *ClientCtx);
    ASSERT_TRUE(Pair.Server);
    EXPECT_EQ(Handshake(Pair).Server, Case.Server);
  }
}

TEST_F(TlsPsk, ClientsOfOtherProtocolVersionsFail) {
  const auto Ctrl = SslFunction<decltype(&SSL_CTX_ctrl)>("SSL_CTX_ctrl");
  const auto SetCipherList = SslFunction<decltype(&SSL_CTX_set_cipher_list)>("SSL_CTX_set_cipher_list");
  ASSERT_TRUE(Ctrl && SetCipherList);
  struct TCase {
    const char* Name;
    long Version;
    const char* Ciphers;  // TLS 1.1 has no GCM suites
  } const Cases[] = {
      {"TLS 1.3 only", TLS1_3_VERSION, nullptr},
      {"TLS 1.1 only", TLS1_1_VERSION, "PSK-AES128-CBC-SHA"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ClientCtx = TTlsContext::CreateClient(Key);
    SSL_CTX* Handle = Access::Handle(*ClientCtx);
    // Maximum first: the minimum may not exceed it.
    Ctrl(Handle, SSL_CTRL_SET_MAX_PROTO_VERSION, Case.Version, nullptr);
    Ctrl(Handle, SSL_CTRL_SET_MIN_PROTO_VERSION, Case.Version, nullptr);
    if (Case.Ciphers) {
      ASSERT_EQ(SetCipherList(Handle, Case.Ciphers), 1);
    }
    TTlsPair Pair = Connect(*ServerCtx, *ClientCtx);
    ASSERT_TRUE(Pair.Server);
    // An error, not a close: the client did send its hello.
    EXPECT_EQ(Handshake(Pair).Server, TTlsIo::tioError);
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
  struct TCase {
    const char* Name;
    std::vector<std::string> Options;
    TTlsIo Server;
  } const Cases[] = {
      {"TLS 1.2 PSK", {"-tls1_2", "-cipher", PskCipherList, "-psk_identity", PskIdentity}, TTlsIo::tioOk},
      {"identity in upper case",
       {"-tls1_2", "-cipher", PskCipherList, "-psk_identity", "DUQBTR-PDYTH"},
       TTlsIo::tioError},
      {"identity one character longer",
       {"-tls1_2", "-cipher", PskCipherList, "-psk_identity", "duqbtr-pdythX"},
       TTlsIo::tioError},
      {"TLS 1.3 only", {"-tls1_3", "-psk_identity", PskIdentity}, TTlsIo::tioError},
      // s_client's default security level would not even offer TLS 1.1.
      {"TLS 1.1 only", {"-tls1_1", "-cipher", "PSK@SECLEVEL=0", "-psk_identity", PskIdentity}, TTlsIo::tioError},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(ServerHandshake(Case.Options), Case.Server);
    EndChild();
  }
}
#endif

// The binding step with a loader of the test's own: which file or entry
// point a failure names, and the order of the table.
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

TEST(TlsPskBinding, EntryPointsComeInOrderFromTheirLibraryAndTheFirstMissingIsNamed) {
  static int CryptoTag, SslTag;
  const std::vector<std::string> Crypto = {"ERR_get_error", "ERR_error_string_n", "ERR_clear_error"};
  const std::vector<std::string> Ssl = {
      "OPENSSL_init_ssl", "TLS_server_method", "TLS_client_method", "SSL_CTX_set_psk_client_callback",
      "SSL_connect", "SSL_CTX_new", "SSL_CTX_free", "SSL_CTX_ctrl", "SSL_CTX_set_options",
      "SSL_CTX_set_cipher_list", "SSL_CTX_set_psk_server_callback", "SSL_CTX_set_security_level",
      "SSL_CTX_set_ex_data", "SSL_CTX_get_ex_data", "SSL_get_SSL_CTX", "SSL_new", "SSL_free", "SSL_set_fd",
      "SSL_accept", "SSL_read", "SSL_write", "SSL_get_error", "SSL_shutdown", "SSL_pending"};

  struct TCase {
    std::vector<std::string> Hidden;
    std::string Expected;
  } const Cases[] = {
      {{}, ""},
      {{"SSL_CTX_set_psk_client_callback"}, "SSL_CTX_set_psk_client_callback"},
      {{"SSL_pending", "SSL_CTX_set_security_level"}, "SSL_CTX_set_security_level"},
      {{"SSL_new", "ERR_clear_error"}, "ERR_clear_error"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Expected);
    std::vector<std::string> FromCrypto, FromSsl;
    const TOpenSslLoader Loader{
        [&](const std::string& File) -> void* { return File == OpenSslFiles().Crypto ? &CryptoTag : &SslTag; },
        [&](void* Library, const char* Name) -> void* {
          (Library == &CryptoTag ? FromCrypto : FromSsl).push_back(Name);
          for (const std::string& Hidden : Case.Hidden)
            if (Hidden == Name) return nullptr;
          return Library;
        }};
    EXPECT_EQ(TryResolveOpenSsl(Loader), Case.Expected);
    if (Case.Hidden.empty()) {
      EXPECT_EQ(FromCrypto, Crypto);
      EXPECT_EQ(FromSsl, Ssl);
    } else {
      const std::vector<std::string>& Asked = FromSsl.empty() ? FromCrypto : FromSsl;
      EXPECT_EQ(Asked.back(), Case.Expected);  // nothing after the first missing one
    }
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
