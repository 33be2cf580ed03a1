// A DLL that tells when it is loaded: it creates the file that
// OSTREL_CONFIG_MARKER names. The configuration tests name it as an OpenSSL
// provider module.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved) {
  (void)Instance;
  (void)Reserved;
  if (Reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t Path[1024];
  const DWORD Length = GetEnvironmentVariableW(L"OSTREL_CONFIG_MARKER", Path, 1024);
  if (Length == 0 || Length >= 1024) return TRUE;
  const HANDLE File = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (File != INVALID_HANDLE_VALUE) CloseHandle(File);
  return TRUE;
}

// The entry point OpenSSL looks for in a provider module; this one declines.
__declspec(dllexport) int OSSL_provider_init(const void* Handle, const void* In, const void** Out,
                                             void** ProviderContext) {
  (void)Handle;
  (void)In;
  (void)Out;
  (void)ProviderContext;
  return 0;
}
