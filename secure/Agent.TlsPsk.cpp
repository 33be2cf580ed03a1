#include "secure/Agent.TlsPsk.h"

// OpenSSL's headers only give the entry points their types: nothing is linked
// against OpenSSL, every function comes from the table below.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>
#include <cstring>
#include <type_traits>

#include "platform/Platform.Crypto.h"
#include "platform/Platform.Library.h"

namespace ostrel {

// The values the protocol rests on, as OpenSSL 3 defines them.
static_assert(TLS1_2_VERSION == 0x0303);
static_assert(SSL_CTRL_SET_MIN_PROTO_VERSION == 123 && SSL_CTRL_SET_MAX_PROTO_VERSION == 124);
static_assert(SSL_CTRL_MODE == 33 && SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER == 2);
static_assert(SSL_OP_NO_RENEGOTIATION == 0x40000000);
static_assert((OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG) ==
              0x00200082);
static_assert(SSL_ERROR_SSL == 1 && SSL_ERROR_WANT_READ == 2 && SSL_ERROR_WANT_WRITE == 3 &&
              SSL_ERROR_SYSCALL == 5 && SSL_ERROR_ZERO_RETURN == 6);

namespace {

constexpr std::size_t kKeySize = std::tuple_size_v<TPskKey>;
static_assert(kKeySize == 32);
// "duqbtr-pdyth" and its terminating zero.
constexpr unsigned kIdentitySize = 13;
static_assert(sizeof("duqbtr-pdyth") == kIdentitySize);
// The app-data slot (SSL_CTX_set_app_data uses index 0).
constexpr int kAppDataSlot = 0;

// The entry points, in the order they are resolved: the first one missing
// names the failure.
#define OSTREL_CRYPTO_ENTRIES(X) \
  X(ERR_get_error)               \
  X(ERR_error_string_n)          \
  X(ERR_clear_error)
#define OSTREL_SSL_ENTRIES(X)          \
  X(OPENSSL_init_ssl)                  \
  X(TLS_server_method)                 \
  X(TLS_client_method)                 \
  X(SSL_CTX_set_psk_client_callback)   \
  X(SSL_connect)                       \
  X(SSL_CTX_new)                       \
  X(SSL_CTX_free)                      \
  X(SSL_CTX_ctrl)                      \
  X(SSL_CTX_set_options)               \
  X(SSL_CTX_set_cipher_list)           \
  X(SSL_CTX_set_psk_server_callback)   \
  X(SSL_CTX_set_security_level)        \
  X(SSL_CTX_set_ex_data)               \
  X(SSL_CTX_get_ex_data)               \
  X(SSL_get_SSL_CTX)                   \
  X(SSL_new)                           \
  X(SSL_free)                          \
  X(SSL_set_fd)                        \
  X(SSL_accept)                        \
  X(SSL_read)                          \
  X(SSL_write)                         \
  X(SSL_get_error)                     \
  X(SSL_shutdown)                      \
  X(SSL_pending)

// Each pointer has the type of OpenSSL's own declaration, so a call with the
// wrong arguments does not compile.
struct TOpenSslApi {
#define OSTREL_ENTRY(Name) decltype(&::Name) Name = nullptr;
  OSTREL_CRYPTO_ENTRIES(OSTREL_ENTRY)
  OSTREL_SSL_ENTRIES(OSTREL_ENTRY)
#undef OSTREL_ENTRY
};
static_assert(sizeof(TOpenSslApi) == 27 * sizeof(void*));  // 3 from libcrypto, 24 from libssl

// Written once, by the successful binding attempt, under the binding's lock;
// read-only afterwards.
TOpenSslApi Api;

TLibraryBinding& Binding() {
  static TLibraryBinding Instance;
  return Instance;
}

template <typename TFunction>
void ResolveEntry(const TOpenSslLoader& Loader, void* Library, const char* Name, TFunction& Entry) {
  void* Address = Loader.Symbol(Library, Name);
  if (!Address) throw ETlsError(Name);
  Entry = reinterpret_cast<TFunction>(Address);
}

void Resolve(const TOpenSslLoader& Loader, TOpenSslApi& Table) {
  const TOpenSslFiles Files = OpenSslFiles();
  void* Crypto = Loader.Load(Files.Crypto);
  if (!Crypto) throw ETlsError(Files.Crypto);
  void* Ssl = Loader.Load(Files.Ssl);
  if (!Ssl) throw ETlsError(Files.Ssl);
#define OSTREL_FROM_CRYPTO(Name) ResolveEntry(Loader, Crypto, #Name, Table.Name);
#define OSTREL_FROM_SSL(Name) ResolveEntry(Loader, Ssl, #Name, Table.Name);
  OSTREL_CRYPTO_ENTRIES(OSTREL_FROM_CRYPTO)
  OSTREL_SSL_ENTRIES(OSTREL_FROM_SSL)
#undef OSTREL_FROM_CRYPTO
#undef OSTREL_FROM_SSL
}

int ClampLength(uint32_t Len) { return Len > INT_MAX ? INT_MAX : static_cast<int>(Len); }

}  // namespace

bool LoadOpenSsl(std::string& Error) {
  return Binding().Run(
      [] {
        TOpenSslApi Table;
        Resolve(TOpenSslLoader{LoadProgramLibrary, LibrarySymbol}, Table);
        // No configuration file: the protocol fixes the version, the one
        // cipher suite and the security level, so a configuration could only
        // break pairing, and one that names a provider module would run its
        // code in the agent. On Windows the file lies in the folder compiled
        // into the DLLs, not the program's own. (The first start-up of a
        // process decides; the POSIX platform's own uses of libcrypto start
        // it the same way.)
        if (Table.OPENSSL_init_ssl(
                OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG,
                nullptr) != 1)
          throw ETlsError("OPENSSL_init_ssl");
        Api = Table;
      },
      Error);
}

std::string TryResolveOpenSsl(const TOpenSslLoader& Loader) {
  TOpenSslApi Table;
  try {
    Resolve(Loader, Table);
  } catch (const ETlsError& E) {
    return E.what();
  }
  return {};
}

std::string OpenSslErrorText() {
  if (!Binding().Bound()) return {};
  std::string Text;
  while (const unsigned long Code = Api.ERR_get_error()) {
    char Rendered[256];
    Api.ERR_error_string_n(Code, Rendered, sizeof Rendered);
    if (!Text.empty()) Text += "; ";
    Text += Rendered;
  }
  return Text;
}

// OpenSSL's PSK callbacks. They find their context through the app-data slot
// of the SSL_CTX and only read its key.
struct TTlsCallbacks {
  static const TTlsContext* Owner(SSL* Ssl) {
    SSL_CTX* Ctx = Api.SSL_get_SSL_CTX(Ssl);
    return Ctx ? static_cast<const TTlsContext*>(Api.SSL_CTX_get_ex_data(Ctx, kAppDataSlot)) : nullptr;
  }

  // Answers the key length, or 0 to fail the handshake.
  static unsigned int Server(SSL* Ssl, const char* Identity, unsigned char* Psk, unsigned int MaxPskLen) {
    if (!Identity || std::strcmp(Identity, PskIdentity) != 0) return 0;
    if (MaxPskLen < kKeySize) return 0;
    const TTlsContext* Context = Owner(Ssl);
    if (!Context) return 0;
    std::memcpy(Psk, Context->FKey.data(), kKeySize);
    return kKeySize;
  }

  // The server's identity hint plays no part.
  static unsigned int Client(SSL* Ssl, const char* /*Hint*/, char* Identity, unsigned int MaxIdentityLen,
                             unsigned char* Psk, unsigned int MaxPskLen) {
    if (MaxIdentityLen < kIdentitySize || MaxPskLen < kKeySize) return 0;
    const TTlsContext* Context = Owner(Ssl);
    if (!Context) return 0;
    std::memcpy(Identity, PskIdentity, kIdentitySize);
    std::memcpy(Psk, Context->FKey.data(), kKeySize);
    return kKeySize;
  }
};

static_assert(std::is_same_v<decltype(&TTlsCallbacks::Server), SSL_psk_server_cb_func>);
static_assert(std::is_same_v<decltype(&TTlsCallbacks::Client), SSL_psk_client_cb_func>);

void TSslCtxFree::operator()(SSL_CTX* Ctx) const noexcept { Api.SSL_CTX_free(Ctx); }
void TSslFree::operator()(SSL* Ssl) const noexcept { Api.SSL_free(Ssl); }

std::unique_ptr<TTlsContext> TTlsContext::Create(const TPskKey& Key) {
  return std::make_unique<TTlsContext>(Key, false);
}

std::unique_ptr<TTlsContext> TTlsContext::CreateClient(const TPskKey& Key) {
  return std::make_unique<TTlsContext>(Key, true);
}

TTlsContext::TTlsContext(const TPskKey& Key, bool Client) {
  std::string Error;
  if (!LoadOpenSsl(Error)) throw ETlsError(Error);
  FKey = Key;
  try {
    FCtx.reset(Api.SSL_CTX_new(Client ? Api.TLS_client_method() : Api.TLS_server_method()));
    SSL_CTX* Ctx = FCtx.get();
    if (!Ctx) throw ETlsError("SSL_CTX_new: " + OpenSslErrorText());
    // Only the cipher list's result matters: the rest cannot fail on a new
    // context with these values.
    Api.SSL_CTX_ctrl(Ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    Api.SSL_CTX_ctrl(Ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    if (!Client) {
      // A write repeated after a want answer may come from another address
      // (the session's pending output can move).
      Api.SSL_CTX_ctrl(Ctx, SSL_CTRL_MODE, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
      Api.SSL_CTX_set_options(Ctx, SSL_OP_NO_RENEGOTIATION);
    }
    // PSK without certificates needs level 0.
    Api.SSL_CTX_set_security_level(Ctx, 0);
    if (Api.SSL_CTX_set_cipher_list(Ctx, PskCipherList) != 1)
      throw ETlsError("SSL_CTX_set_cipher_list: " + OpenSslErrorText());
    Api.SSL_CTX_set_ex_data(Ctx, kAppDataSlot, this);
    if (Client)
      Api.SSL_CTX_set_psk_client_callback(Ctx, &TTlsCallbacks::Client);
    else
      Api.SSL_CTX_set_psk_server_callback(Ctx, &TTlsCallbacks::Server);
  } catch (...) {
    Release();
    throw;
  }
}

TTlsContext::~TTlsContext() { Release(); }

void TTlsContext::Release() noexcept {
  FCtx.reset();
  // SecureZero, not memset: a store to an object about to die may be dropped.
  SecureZero(FKey.data(), FKey.size());
}

std::unique_ptr<TTlsConnection> TTlsConnection::Create(TTlsContext& Ctx, TNativeSocket Socket) {
  return std::make_unique<TTlsConnection>(Ctx, Socket);
}

TTlsConnection::TTlsConnection(TTlsContext& Ctx, TNativeSocket Socket)
    : FSsl(Api.SSL_new(Ctx.FCtx.get())), FSocket(Socket) {
  if (!FSsl) throw ETlsError("SSL_new: " + OpenSslErrorText());
  // OpenSSL keeps sockets as int; Windows socket handles fit in 32 bits.
  if (Api.SSL_set_fd(FSsl.get(), static_cast<int>(FSocket)) != 1) throw ETlsError("SSL_set_fd");
}

TTlsConnection::~TTlsConnection() = default;

TTlsIo TTlsConnection::Accept() {
  // Errors an earlier call left on this thread's queue are not ours.
  Api.ERR_clear_error();
  const int Result = Api.SSL_accept(FSsl.get());
  const int SocketError = LastSocketError();
  return Result == 1 ? TTlsIo::tioOk : MapResult(Result, SocketError);
}

TTlsIo TTlsConnection::Connect() {
  Api.ERR_clear_error();
  const int Result = Api.SSL_connect(FSsl.get());
  const int SocketError = LastSocketError();
  return Result == 1 ? TTlsIo::tioOk : MapResult(Result, SocketError);
}

TTlsIo TTlsConnection::Read(void* Buf, uint32_t Len, uint32_t& Count) {
  Count = 0;
  Api.ERR_clear_error();
  const int Result = Api.SSL_read(FSsl.get(), Buf, ClampLength(Len));
  const int SocketError = LastSocketError();
  if (Result > 0) {
    Count = static_cast<uint32_t>(Result);
    return TTlsIo::tioOk;
  }
  return MapResult(Result, SocketError);
}

TTlsIo TTlsConnection::Write(const void* Buf, uint32_t Len, uint32_t& Count) {
  Count = 0;
  Api.ERR_clear_error();
  const int Result = Api.SSL_write(FSsl.get(), Buf, ClampLength(Len));
  const int SocketError = LastSocketError();
  if (Result > 0) {
    Count = static_cast<uint32_t>(Result);
    return TTlsIo::tioOk;
  }
  return MapResult(Result, SocketError);
}

uint32_t TTlsConnection::Pending() {
  const int Count = Api.SSL_pending(FSsl.get());
  return Count > 0 ? static_cast<uint32_t>(Count) : 0;
}

void TTlsConnection::Shutdown() {
  Api.ERR_clear_error();
  // The peer's answer is not awaited: the socket closes right after.
  Api.SSL_shutdown(FSsl.get());
  Api.ERR_clear_error();
}

TTlsIo TTlsConnection::MapResult(int Result, int SocketError) {
  TTlsIo Io;
  switch (Api.SSL_get_error(FSsl.get(), Result)) {
    case SSL_ERROR_WANT_READ:
      Io = TTlsIo::tioWantRead;
      break;
    case SSL_ERROR_WANT_WRITE:
      Io = TTlsIo::tioWantWrite;
      break;
    case SSL_ERROR_SYSCALL:
      // A socket that merely cannot go on now is no broken connection.
      Io = IsWouldBlock(SocketError) ? TTlsIo::tioWantRead : TTlsIo::tioClosed;
      break;
    case SSL_ERROR_ZERO_RETURN:
      Io = TTlsIo::tioClosed;
      break;
    default:
      Io = TTlsIo::tioError;
      break;
  }
  Api.ERR_clear_error();
  return Io;
}

}  // namespace ostrel
