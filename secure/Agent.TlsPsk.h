#pragma once
// TLS 1.2 with a pre-shared key over OpenSSL 3, bound at run time.
//
// Every connection to the agent is TLS 1.2, cipher suite
// PSK-AES128-GCM-SHA256, authenticated by the 32-byte key alone: no
// certificates, no renegotiation. The server role serves the sessions; the
// client role speaks the same protocol from the other side (the command-line
// client, the tests).
//
// The libraries are looked for in the executable's folder
// ("libcrypto-3-x64.dll", "libssl-3-x64.dll" on Windows; "libcrypto.so.3",
// "libssl.so.3" on Linux, where the system's own search follows). They are
// bound once per process; a failure is final until the process restarts.
//
// Only the binding and the constructors raise (ETlsError). Operations on a
// live connection never raise: they answer a TTlsIo, and the calling thread's
// OpenSSL error queue is empty when they return.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Platform.Socket.h"
#include "secure/Agent.PskKey.h"

// OpenSSL's SSL_CTX and SSL, by their own names: nothing here needs more
// than a pointer, and OpenSSL's headers stay in the source.
struct ssl_ctx_st;
struct ssl_st;

namespace ostrel {

// Free an SSL_CTX and an SSL through the bound OpenSSL, for the owners below.
struct TSslCtxFree {
  void operator()(ssl_ctx_st* Ctx) const noexcept;
};
struct TSslFree {
  void operator()(ssl_st* Ssl) const noexcept;
};

// The only identity the server accepts and the one the client sends.
inline constexpr const char* PskIdentity = "duqbtr-pdyth";
inline constexpr const char* PskCipherList = "PSK-AES128-GCM-SHA256";

// The result of every connection operation.
enum class TTlsIo {
  tioOk,         // the operation completed
  tioWantRead,   // call again once the socket is readable
  tioWantWrite,  // call again once the socket is writable
  tioClosed,     // the peer closed TLS, or the TCP connection broke
  tioError,      // a TLS protocol error, a failed handshake included
};

// Messages: the library file that could not be loaded, the first missing
// entry point's name, "OPENSSL_init_ssl", or the failing call followed by
// ": " and OpenSslErrorText ("SSL_CTX_new: ...").
class ETlsError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Binds OpenSSL on the first call of the process; every call answers whether
// it is usable, and Error receives the stored failure text (empty on
// success). Never raises; safe from any thread.
bool LoadOpenSsl(std::string& Error);

// The calling thread's OpenSSL error queue as one text, entries joined by
// "; "; the queue is empty afterwards. Empty when OpenSSL is not bound or
// nothing is queued.
std::string OpenSslErrorText();

// How the binding step reaches a library: the agent uses the platform's
// loader (LoadProgramLibrary, LibrarySymbol); tests put their own in place.
struct TOpenSslLoader {
  std::function<void*(const std::string& FileName)> Load;
  std::function<void*(void* Library, const char* Name)> Symbol;
};
// One binding attempt through Loader into a private table that is thrown
// away: "" when it would succeed, else the text LoadOpenSsl would store. It
// neither initialises OpenSSL nor touches the process-wide binding.
std::string TryResolveOpenSsl(const TOpenSslLoader& Loader);

// Defined by the tests, which look at the key copy and the SSL_CTX.
struct TTlsContextTestAccess;
struct TTlsCallbacks;

// The TLS context of one server run (or of one client): it holds the
// OpenSSL context and a private copy of the key, which the PSK callbacks
// read. Read-only once built; shared by all connections made from it, which
// it must outlive.
class TTlsContext {
public:
  // The server role (TLS_server_method) and the client role
  // (TLS_client_method). Raise ETlsError: the binding's failure text, or
  // "SSL_CTX_new: ..." / "SSL_CTX_set_cipher_list: ...".
  static std::unique_ptr<TTlsContext> Create(const TPskKey& Key);
  static std::unique_ptr<TTlsContext> CreateClient(const TPskKey& Key);

  TTlsContext(const TPskKey& Key, bool Client);
  // Frees the OpenSSL context and overwrites the key copy with zeros.
  ~TTlsContext();
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;

private:
  friend class TTlsConnection;
  friend struct TTlsContextTestAccess;
  friend struct TTlsCallbacks;  // the PSK callbacks read FKey
  void Release() noexcept;

  std::unique_ptr<ssl_ctx_st, TSslCtxFree> FCtx;
  TPskKey FKey{};
};

// TLS over one connected socket. Used by one thread at a time. It neither
// shuts down nor closes the socket: the owner does that after destroying the
// connection.
class TTlsConnection {
public:
  // Raises ETlsError "SSL_new: ..." or "SSL_set_fd".
  static std::unique_ptr<TTlsConnection> Create(TTlsContext& Ctx, TNativeSocket Socket);

  TTlsConnection(TTlsContext& Ctx, TNativeSocket Socket);
  // Frees the SSL only.
  ~TTlsConnection();
  TTlsConnection(const TTlsConnection&) = delete;
  TTlsConnection& operator=(const TTlsConnection&) = delete;

  // One step of the server's or the client's handshake; repeat while it
  // answers tioWantRead or tioWantWrite.
  TTlsIo Accept();
  TTlsIo Connect();
  // Count is the number of bytes read or taken, 0 unless tioOk. A write takes
  // all Len bytes or none; after a want answer, call again with the same
  // remaining bytes (the server context lets them move in memory).
  TTlsIo Read(void* Buf, uint32_t Len, uint32_t& Count);
  TTlsIo Write(const void* Buf, uint32_t Len, uint32_t& Count);
  // Decrypted bytes that Read returns without touching the socket.
  uint32_t Pending();
  // Sends the close notification once, without waiting for the peer's.
  void Shutdown();

private:
  // SocketError is the socket layer's last error, taken right after the
  // OpenSSL call that answered Result.
  TTlsIo MapResult(int Result, int SocketError);

  std::unique_ptr<ssl_st, TSslFree> FSsl;
  TNativeSocket FSocket;
};

}  // namespace ostrel
