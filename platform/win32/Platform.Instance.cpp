#include "platform/Platform.Instance.h"

#include <windows.h>

#include <thread>

#include "platform/win32/Platform.Win32.h"

namespace ostrel {
namespace {

constexpr wchar_t kMutexName[] = L"Local\\OstrelAgent.SingleInstance";
// A later start's requests, each in two forms: the registered window message
// for an agent with a window (hidden windows get broadcasts too), and a named
// event for the terminal agent, which has no window.
constexpr wchar_t kShowEventName[] = L"Local\\OstrelAgent.ShowWindow";
constexpr wchar_t kQuitEventName[] = L"Local\\OstrelAgent.Quit";

void SendRequest(const char* MessageName, const wchar_t* EventName) {
  if (const UINT Message = RegisterWindowMessageW(Utf8ToWide(MessageName).c_str()))
    PostMessageW(HWND_BROADCAST, Message, 0, 0);
  const TKernelHandle Event(OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName));
  if (Event) SetEvent(Event.Get());
}

}  // namespace

struct TSingleInstance::TImpl {
  TKernelHandle Mutex, ShowEvent, QuitEvent, StopEvent;
  std::thread Watcher;

  ~TImpl() {
    if (Watcher.joinable()) {
      SetEvent(StopEvent.Get());
      Watcher.join();
    }
  }
};

TSingleInstance::TSingleInstance() : FImpl(std::make_unique<TImpl>()) {
  const HANDLE Mutex = CreateMutexW(nullptr, TRUE, kMutexName);
  const DWORD Error = GetLastError();
  FImpl->Mutex.Reset(Mutex);
  // The mutex of an agent with other rights cannot be opened: that agent runs
  // all the same.
  if ((FImpl->Mutex && Error == ERROR_ALREADY_EXISTS) ||
      (!FImpl->Mutex && Error == ERROR_ACCESS_DENIED)) {
    FFirst = false;
    return;
  }
  FImpl->ShowEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, kShowEventName));
  FImpl->QuitEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, kQuitEventName));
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
  SendRequest(kShowRequestName, kShowEventName);
}

void TSingleInstance::RequestQuit() { SendRequest(kQuitRequestName, kQuitEventName); }

}  // namespace ostrel
