#pragma once
// Shared libraries bound at run time, and the one-time binding rule the agent
// applies to every optional library: one attempt per process, under a lock,
// with a result (bound or failed, with the failure text) that is never
// retried. Loaded libraries are never released.
//
// Windows: LoadLibraryExW, GetProcAddress, GetModuleFileNameW.
// Linux: dlopen, dlsym, /proc/self/exe.
#include <atomic>
#include <exception>
#include <mutex>
#include <string>

namespace ostrel {

// Loads the library at Path (a full path). Windows: LoadLibraryExW with
// LOAD_WITH_ALTERED_SEARCH_PATH (8), so that the library's own dependencies
// are looked for in its folder first. Linux: dlopen with RTLD_NOW. Null when
// it cannot be loaded.
void* LoadLibraryFile(const std::string& Path);

// Loads a library that ships with the program. Windows: only from the folder
// of the running executable. Linux: from that folder first, then wherever
// the system finds it (dlopen of the bare file name), because there the
// libraries normally come from the distribution. Null when neither works.
void* LoadProgramLibrary(const std::string& FileName);

// The address of an exported symbol; null when Library is null or lacks it.
void* LibrarySymbol(void* Library, const char* Name);

// The full path of the running executable; empty when the system cannot
// tell. (Windows: GetModuleFileNameW; Linux: /proc/self/exe.)
std::string ExecutablePath();

// The folder of the running executable with a trailing separator ('\' on
// Windows, '/' on Linux); empty when the system cannot tell.
std::string ExecutableFolder();

// The file names of OpenSSL 3's two libraries on this system:
// "libcrypto-3-x64.dll" and "libssl-3-x64.dll" on Windows, "libcrypto.so.3"
// and "libssl.so.3" on Linux.
struct TOpenSslFiles {
  const char* Crypto;
  const char* Ssl;
  // True where the program ships the libraries beside its executable
  // (Windows); false where the system's packages provide them (Linux). It
  // picks the advice the user gets when they are missing.
  bool ShippedWithProgram;
};
TOpenSslFiles OpenSslFiles();

// The three-state binding of one optional library: not tried, bound, failed.
// Run makes the attempt on its first call only, under the lock (concurrent
// first callers wait for it); an exception from the attempt marks the binding
// failed and keeps the exception's message as the failure text. Later calls
// answer the stored result and text without trying again.
class TLibraryBinding {
public:
  template <typename TAttempt>
  bool Run(TAttempt&& Attempt, std::string& Error) {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FState.load(std::memory_order_relaxed) == bsNotTried) {
      try {
        Attempt();
        FState.store(bsBound, std::memory_order_release);
      } catch (const std::exception& E) {
        FError = E.what();
        FState.store(bsFailed, std::memory_order_release);
      }
    }
    Error = FError;
    return FState.load(std::memory_order_relaxed) == bsBound;
  }

  // True once the attempt has succeeded; what it wrote before is then visible
  // to the caller. Without the lock, for paths that must not wait.
  bool Bound() const { return FState.load(std::memory_order_acquire) == bsBound; }

private:
  enum TState { bsNotTried, bsBound, bsFailed };
  std::mutex FLock;
  std::atomic<TState> FState{bsNotTried};
  std::string FError;
};

}  // namespace ostrel
