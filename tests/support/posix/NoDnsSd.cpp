#include "tests/support/NoDnsSd.h"

#include <cstdlib>

namespace ostrel {

// Avahi's client reaches its daemon over the system bus; a bus address that
// leads nowhere leaves the library bound but no daemon in reach.
bool CutOffSystemDnsSd() {
  return setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test/system_bus_socket", 1) == 0;
}

}  // namespace ostrel
