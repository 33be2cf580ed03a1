#include "platform/Platform.Instance.h"

#include <windows.h>

#include <aclapi.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/win32/Platform.Win32.h"

namespace ostrel {
namespace {

// The names of an instance's objects, in the logon session's namespace: the
// mutex (".SingleInstance"); a later start's requests, each in two forms: the
// registered window message (".ShowWindow", ".Quit") for an agent with a
// window (hidden windows get broadcasts too), and a named event of the same
// name for the terminal agent, which has no window; the running agent's state
// for a later start that asks (".Status"): one 64-bit value, 0 until the
// agent has published one, else kStatusPublished with the port in bits 0-15,
// "listening" in bit 16 and "switched on" in bit 17.
std::wstring ObjectName(const std::string& Instance, const char* Suffix) {
  return Utf8ToWide("Local\\" + Instance + Suffix);
}
constexpr char kMutexSuffix[] = ".SingleInstance";
constexpr char kShowSuffix[] = ".ShowWindow";
constexpr char kQuitSuffix[] = ".Quit";
constexpr char kStatusSuffix[] = ".Status";
constexpr uint64_t kStatusPublished = uint64_t{1} << 63;

uint64_t EncodeStatus(const TInstanceStatus& Status) {
  return kStatusPublished | (Status.Enabled ? uint64_t{1} << 17 : 0) | (Status.Listening ? uint64_t{1} << 16 : 0) |
         Status.Port;
}

// Whether the kernel object (opened with READ_CONTROL) belongs to this user:
// its owner is the user, or the owner this user's objects get (elevated
// administrators give theirs to the Administrators group). Windows gives
// every object an owner; one without is of a system that keeps no security
// of its objects (Wine, where only this user runs), and counts as this
// user's.
bool OwnedByThisUser(HANDLE Object) {
  PSID Owner = nullptr;
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  if (GetSecurityInfo(Object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &Owner, nullptr, nullptr, nullptr,
                      &Descriptor) != ERROR_SUCCESS)
    return false;
  bool Same = Owner == nullptr;
  HANDLE Token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token)) {
    const TKernelHandle OwnToken(Token);
    for (const TOKEN_INFORMATION_CLASS Class : {TokenUser, TokenOwner}) {
      DWORD Size = 0;
      GetTokenInformation(Token, Class, nullptr, 0, &Size);
      std::vector<uint8_t> Buffer(Size);
      if (Size == 0 || !GetTokenInformation(Token, Class, Buffer.data(), Size, &Size)) continue;
      // TOKEN_USER and TOKEN_OWNER both begin with the SID's pointer.
      const PSID Sid = Class == TokenUser ? reinterpret_cast<TOKEN_USER*>(Buffer.data())->User.Sid
                                          : reinterpret_cast<TOKEN_OWNER*>(Buffer.data())->Owner;
      if (Owner && EqualSid(Sid, Owner)) Same = true;
    }
  }
  LocalFree(Descriptor);
  return Same;
}

void SendRequest(const std::string& Instance, const char* Suffix) {
  if (const UINT Message = RegisterWindowMessageW(Utf8ToWide(Instance + Suffix).c_str()))
    PostMessageW(HWND_BROADCAST, Message, 0, 0);
  const TKernelHandle Event(OpenEventW(EVENT_MODIFY_STATE, FALSE, ObjectName(Instance, Suffix).c_str()));
  if (Event) SetEvent(Event.Get());
}

}  // namespace

struct TSingleInstance::TImpl {
  std::string Name;
  TKernelHandle Mutex, ShowEvent, QuitEvent, StopEvent, StatusMapping;
  TMappedView StatusView;  // the status value, when this is the running agent
  std::thread Watcher;

  ~TImpl() {
    if (Watcher.joinable()) {
      SetEvent(StopEvent.Get());
      Watcher.join();
    }
  }
};

TSingleInstance::TSingleInstance(const std::string& Name) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Name = Name;
  const HANDLE Mutex = CreateMutexW(nullptr, TRUE, ObjectName(Name, kMutexSuffix).c_str());
  const DWORD Error = GetLastError();
  FImpl->Mutex.Reset(Mutex);
  // The mutex of an agent with other rights cannot be opened: that agent runs
  // all the same.
  if ((FImpl->Mutex && Error == ERROR_ALREADY_EXISTS) ||
      (!FImpl->Mutex && Error == ERROR_ACCESS_DENIED)) {
    FFirst = false;
    return;
  }
  // Made here, with this user's default rights. One that exists already is
  // another user's (then this agent tells nobody its state), or this user's,
  // kept by a later start that was just reading it when the agent before
  // this one ended (then it is taken, and starts untold).
  FImpl->StatusMapping.Reset(
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(uint64_t),
                         ObjectName(Name, kStatusSuffix).c_str()));
  if (FImpl->StatusMapping &&
      (GetLastError() != ERROR_ALREADY_EXISTS || OwnedByThisUser(FImpl->StatusMapping.Get()))) {
    FImpl->StatusView.Reset(MapViewOfFile(FImpl->StatusMapping.Get(), FILE_MAP_WRITE, 0, 0, sizeof(uint64_t)));
    if (FImpl->StatusView) InterlockedExchange64(static_cast<LONG64*>(FImpl->StatusView.Get()), 0);
  }
  FImpl->ShowEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, ObjectName(Name, kShowSuffix).c_str()));
  FImpl->QuitEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, ObjectName(Name, kQuitSuffix).c_str()));
  FImpl->StopEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!FImpl->ShowEvent || !FImpl->QuitEvent || !FImpl->StopEvent) return;
  FImpl->Watcher = std::thread([this] {
    const HANDLE Handles[3] = {FImpl->StopEvent.Get(), FImpl->ShowEvent.Get(), FImpl->QuitEvent.Get()};
    for (;;) {
      const DWORD Woke = WaitForMultipleObjects(3, Handles, FALSE, INFINITE);
      if (Woke == WAIT_OBJECT_0 + 1)
        FShowRequested.Set();
      else if (Woke == WAIT_OBJECT_0 + 2)
        FQuitRequested.Set();
      else
        return;
    }
  });
}

TSingleInstance::~TSingleInstance() = default;

void TSingleInstance::RequestShow() {
  // The running agent may then bring its window to the front.
  AllowSetForegroundWindow(ASFW_ANY);
  SendRequest(FImpl->Name, kShowSuffix);
}

void TSingleInstance::RequestQuit() { SendRequest(FImpl->Name, kQuitSuffix); }

void TSingleInstance::PublishStatus(const TInstanceStatus& Status) {
  if (FImpl->StatusView)
    InterlockedExchange64(static_cast<LONG64*>(FImpl->StatusView.Get()), static_cast<LONG64>(EncodeStatus(Status)));
}

TInstanceAnswer AskRunningAgent(TInstanceStatus& Status, const std::string& Name) {
  Status = {};
  // The running agent holds the session's mutex (one of other rights cannot
  // be opened, but it runs all the same).
  const TKernelHandle Mutex(OpenMutexW(SYNCHRONIZE, FALSE, ObjectName(Name, kMutexSuffix).c_str()));
  if (!Mutex) return GetLastError() == ERROR_ACCESS_DENIED ? TInstanceAnswer::iaSilent : TInstanceAnswer::iaNoAgent;
  const TKernelHandle Mapping(
      OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, ObjectName(Name, kStatusSuffix).c_str()));
  if (!Mapping || !OwnedByThisUser(Mapping.Get())) return TInstanceAnswer::iaSilent;
  const TMappedView View(MapViewOfFile(Mapping.Get(), FILE_MAP_READ, 0, 0, sizeof(uint64_t)));
  if (!View) return TInstanceAnswer::iaSilent;
  // An aligned 64-bit read is whole: the value is never seen half written.
  const uint64_t Value = __atomic_load_n(static_cast<const uint64_t*>(View.Get()), __ATOMIC_ACQUIRE);
  if (!(Value & kStatusPublished)) return TInstanceAnswer::iaSilent;
  Status.Port = static_cast<uint16_t>(Value & 0xFFFF);
  Status.Listening = (Value >> 16) & 1;
  Status.Enabled = (Value >> 17) & 1;
  return TInstanceAnswer::iaAnswered;
}

}  // namespace ostrel
