#pragma once
// Win32-internal helpers for the platform backend: handle ownership, the
// UTF-8 / UTF-16 conversion at Win32 calls, functions bound at run time.
#include <windows.h>

#include <string>

#include "platform/Platform.Handle.h"

namespace ostrel {

// A kernel object handle whose "none" is null (events, threads, mutexes).
struct TKernelHandleTraits {
  using THandle = HANDLE;
  static THandle Invalid() noexcept { return nullptr; }
  static void Close(THandle Handle) noexcept { CloseHandle(Handle); }
};
using TKernelHandle = TScopedHandle<TKernelHandleTraits>;

// A file handle, whose "none" is INVALID_HANDLE_VALUE (CreateFileW), not null.
struct TFileHandleTraits {
  using THandle = HANDLE;
  static THandle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(THandle Handle) noexcept { CloseHandle(Handle); }
};
using TFileHandle = TScopedHandle<TFileHandleTraits>;

// An open registry key.
struct TRegKeyTraits {
  using THandle = HKEY;
  static THandle Invalid() noexcept { return nullptr; }
  static void Close(THandle Handle) noexcept { RegCloseKey(Handle); }
};
using TRegKey = TScopedHandle<TRegKeyTraits>;

// A view of a file mapping (MapViewOfFile); none is null.
struct TMappedViewTraits {
  using THandle = void*;
  static THandle Invalid() noexcept { return nullptr; }
  static void Close(THandle View) noexcept { UnmapViewOfFile(View); }
};
using TMappedView = TScopedHandle<TMappedViewTraits>;

// Sockets have their traits in the portable socket header (TSocketTraits).

// Invalid UTF-8 / UTF-16 becomes U+FFFD, as MultiByteToWideChar and
// WideCharToMultiByte do without MB_ERR_INVALID_CHARS.
inline std::wstring Utf8ToWide(const std::string& Text) {
  if (Text.empty()) return {};
  const int Length = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  if (Length <= 0) return {};
  std::wstring Wide(static_cast<std::size_t>(Length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Wide.data(), Length);
  return Wide;
}

inline std::string WideToUtf8(const std::wstring& Wide) {
  if (Wide.empty()) return {};
  const int Length = WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  if (Length <= 0) return {};
  std::string Text(static_cast<std::size_t>(Length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), Text.data(), Length, nullptr, nullptr);
  return Text;
}

// A function found with GetProcAddress, as the pointer type it really has.
// The detour through void* keeps -Wcast-function-type quiet about FARPROC.
template <typename TFunction>
TFunction BindProc(HMODULE Module, const char* Name) {
  return Module ? reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(Module, Name))) : nullptr;
}

}  // namespace ostrel
