// A module that tells when it is loaded: it creates the file that
// OSTREL_CONFIG_MARKER names. The configuration tests name it as an OpenSSL
// provider module.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void Loaded(void) {
  const char* Path = getenv("OSTREL_CONFIG_MARKER");
  if (!Path) return;
  const int Fd = open(Path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Fd >= 0) close(Fd);
}

// The entry point OpenSSL looks for in a provider module; this one declines.
int OSSL_provider_init(const void* Handle, const void* In, const void** Out, void** ProviderContext) {
  (void)Handle;
  (void)In;
  (void)Out;
  (void)ProviderContext;
  return 0;
}
