#include "platform/Platform.Thread.h"

#include <windows.h>

#include <mutex>

#include "platform/Platform.Error.h"
#include "platform/win32/Platform.Win32.h"

namespace ostrel {

namespace {

// Thread descriptions exist from Windows 10 1607 on. MinGW's headers do not
// declare them, so the types follow the documented prototypes.
using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE Thread, PCWSTR Description);
using TGetThreadDescription = HRESULT(WINAPI*)(HANDLE Thread, PWSTR* Description);

struct TDescriptionProcs {
  TSetThreadDescription Set = nullptr;
  TGetThreadDescription Get = nullptr;
};

// Looked up once per process; null where the system lacks them.
const TDescriptionProcs& DescriptionProcs() {
  static const TDescriptionProcs Procs = [] {
    HMODULE Kernel = GetModuleHandleW(L"kernel32.dll");
    return TDescriptionProcs{BindProc<TSetThreadDescription>(Kernel, "SetThreadDescription"),
                             BindProc<TGetThreadDescription>(Kernel, "GetThreadDescription")};
  }();
  return Procs;
}

}  // namespace

struct TThread::TImpl {
  // Guards the start and the wait, so that several waiters and the
  // destructor agree on who closes the handle.
  std::mutex FLock;
  TKernelHandle FHandle;
  DWORD FId = 0;
  bool FJoined = false;

  static DWORD WINAPI Entry(LPVOID Arg) {
    TThread::Run(static_cast<TThread*>(Arg));
    return 0;
  }
};

TThread::TThread(std::size_t StackSize) : FStackSize(StackSize), FImpl(std::make_unique<TImpl>()) {}

TThread::~TThread() { WaitFor(); }

void TThread::Start() {
  std::lock_guard<std::mutex> Guard(FImpl->FLock);
  if (Started()) return;
  // Without the flag the size would only be the initial commit, and the
  // reservation would stay at the executable's default.
  const DWORD Flags = FStackSize != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
  HANDLE Thread = CreateThread(nullptr, FStackSize, &TImpl::Entry, this, Flags, &FImpl->FId);
  const uint32_t Error = LastSystemError();
  if (!Thread) throw ESystemError("CreateThread", Error);
  FImpl->FHandle.Reset(Thread);
  FStarted.store(true, std::memory_order_release);
}

void TThread::WaitFor() {
  std::lock_guard<std::mutex> Guard(FImpl->FLock);
  if (!Started() || FImpl->FJoined) return;
  if (FImpl->FId == GetCurrentThreadId()) return;
  WaitForSingleObject(FImpl->FHandle.Get(), INFINITE);
  FImpl->FHandle.Reset();
  FImpl->FJoined = true;
}

void TThread::SetCurrentName(const std::string& Name) {
  if (const TSetThreadDescription Set = DescriptionProcs().Set) Set(GetCurrentThread(), Utf8ToWide(Name).c_str());
}

std::string TThread::CurrentName() {
  const TGetThreadDescription Get = DescriptionProcs().Get;
  PWSTR Description = nullptr;
  if (!Get || FAILED(Get(GetCurrentThread(), &Description)) || !Description) return {};
  std::string Name = WideToUtf8(Description);
  LocalFree(Description);
  return Name;
}

std::size_t TThread::CurrentStackSize() {
  ULONG_PTR Low = 0, High = 0;
  GetCurrentThreadStackLimits(&Low, &High);
  return static_cast<std::size_t>(High - Low);
}

}  // namespace ostrel
