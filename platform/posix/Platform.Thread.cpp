#include "platform/Platform.Thread.h"

#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "platform/Platform.Error.h"

namespace ostrel {

namespace {

// Linux keeps 16 bytes of a thread name, the terminator included.
constexpr std::size_t kMaxNameBytes = 15;

// glibc carves the static TLS blocks of the loaded modules out of each
// thread's stack. Usually that is a few KiB, but sanitizer runtimes keep
// hundreds of KiB there, enough to eat a 256 KiB stack.
std::size_t StaticTlsBytes() {
  static const std::size_t Bytes = [] {
    std::size_t Sum = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* Info, std::size_t, void* Data) -> int {
          for (ElfW(Half) I = 0; I < Info->dlpi_phnum; ++I) {
            const ElfW(Phdr)& Header = Info->dlpi_phdr[I];
            if (Header.p_type == PT_TLS) *static_cast<std::size_t*>(Data) += Header.p_memsz + Header.p_align;
          }
          return 0;
        },
        &Sum);
    return Sum;
  }();
  return Bytes;
}

// The body gets the requested size on top of the TLS blocks. Below the
// minimum, and on some systems in sizes that are not whole pages,
// pthread_attr_setstacksize refuses.
std::size_t UsableStackSize(std::size_t Requested) {
  const std::size_t Minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  const long PageSize = sysconf(_SC_PAGESIZE);
  const std::size_t Page = PageSize > 0 ? static_cast<std::size_t>(PageSize) : 4096;
  std::size_t Size = Requested + StaticTlsBytes();
  if (Size < Minimum) Size = Minimum;
  return (Size + Page - 1) / Page * Page;
}

class TThreadAttr {
public:
  TThreadAttr() { pthread_attr_init(&FAttr); }
  ~TThreadAttr() { pthread_attr_destroy(&FAttr); }
  TThreadAttr(const TThreadAttr&) = delete;
  TThreadAttr& operator=(const TThreadAttr&) = delete;
  pthread_attr_t* Get() { return &FAttr; }

private:
  pthread_attr_t FAttr;
};

}  // namespace

struct TThread::TImpl {
  // Guards the start and the join: pthread_join may be called only once,
  // so later waiters queue here until the first one has joined.
  std::mutex FLock;
  pthread_t FThread{};
  bool FJoined = false;

  static void* Entry(void* Arg) {
    TThread::Run(static_cast<TThread*>(Arg));
    return nullptr;
  }
};

TThread::TThread(std::size_t StackSize) : FStackSize(StackSize), FImpl(std::make_unique<TImpl>()) {}

TThread::~TThread() { WaitFor(); }

void TThread::Start() {
  std::lock_guard<std::mutex> Guard(FImpl->FLock);
  if (Started()) return;
  TThreadAttr Attr;
  if (FStackSize != 0) {
    const int Error = pthread_attr_setstacksize(Attr.Get(), UsableStackSize(FStackSize));
    if (Error != 0) throw ESystemError("pthread_attr_setstacksize", static_cast<uint32_t>(Error));
  }
  const int Error = pthread_create(&FImpl->FThread, Attr.Get(), &TImpl::Entry, this);
  if (Error != 0) throw ESystemError("pthread_create", static_cast<uint32_t>(Error));
  FStarted.store(true, std::memory_order_release);
}

void TThread::WaitFor() {
  std::lock_guard<std::mutex> Guard(FImpl->FLock);
  if (!Started() || FImpl->FJoined) return;
  if (pthread_equal(FImpl->FThread, pthread_self())) return;
  pthread_join(FImpl->FThread, nullptr);
  FImpl->FJoined = true;
}

void TThread::SetCurrentName(const std::string& Name) {
  pthread_setname_np(pthread_self(), CutThreadName(Name, kMaxNameBytes).c_str());
}

std::string TThread::CurrentName() {
  char Name[kMaxNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), Name, sizeof Name) != 0) return {};
  return Name;
}

std::size_t TThread::CurrentStackSize() {
  pthread_attr_t Attr;
  if (pthread_getattr_np(pthread_self(), &Attr) != 0) return 0;
  std::size_t Size = 0;
  if (pthread_attr_getstacksize(&Attr, &Size) != 0) Size = 0;
  pthread_attr_destroy(&Attr);
  return Size;
}

}  // namespace ostrel
