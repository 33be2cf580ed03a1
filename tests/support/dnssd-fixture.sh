# A place for DNS-SD tests: a network namespace of its own that has loopback
# and nothing else, so no multicast can leave it, with a private system bus
# (its own socket, reached through DBUS_SYSTEM_BUS_ADDRESS) and an
# avahi-daemon with a private configuration, whose run-time folder is a
# private tmpfs: nothing clashes with a bus or daemon the machine may run.
# The configurations are this folder's, which avahi_namespace.py uses too.
#
# Source it from a bash test script that runs with set -euo pipefail. It needs
# root and exits 77 (skip) without it. It provides:
#
#   $ns, $work            the namespace's name and a scratch folder, both
#                         removed on exit
#   dnssd_up [HOSTNAME]   creates the namespace and starts the bus and the
#                         daemon; with HOSTNAME the daemon announces that host
#                         name instead of the machine's
#   start_avahi NAME [nowait]
#                         (re)starts the daemon, its output in $work/NAME.log,
#                         and waits until it serves (with nowait: does not
#                         wait); stop_avahi stops it
#   track_pid PID         a process of the test that the clean-up ends
#   fail MESSAGE          prints the message and every log in $work, exits 1
#
# Programs run in the namespace with `ip netns exec "$ns" ...`; they find the
# private bus through the exported DBUS_SYSTEM_BUS_ADDRESS.

# Only for a ThreadSanitizer build: a report from inside libdbus (see there).
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tsan-libdbus.supp"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root to create a network namespace"
  exit 77
fi
for tool in ip dbus-daemon avahi-daemon avahi-browse; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

ns=ostrel-dnssd-$$
work=$(mktemp -d)
bus_pid= avahi_pid=
tracked_pids=()
dnssd_cleanup() {
  local pid
  for pid in "${tracked_pids[@]}" $avahi_pid $bus_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap dnssd_cleanup EXIT

track_pid() { tracked_pids+=("$1"); }

fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")"; cat "$log"; }
  done
  exit 1
}

dnssd_up() {
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  # Avahi needs a multicast-capable interface; here that is loopback alone.
  ip -n "$ns" link set lo multicast on
  local links
  links=$(ip -n "$ns" -o link show | awk -F': ' '{print $2}')
  [ "$links" = lo ] || fail "the namespace has more than loopback: $links"

  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"
  local support
  support=$(dirname "${BASH_SOURCE[0]}")
  sed "s|@BUS_ADDRESS@|$DBUS_SYSTEM_BUS_ADDRESS|" "$support/system-bus.conf.in" >"$work/bus.conf"
  if [ -n "${1:-}" ]; then
    sed "/^\[server\]/a host-name=$1" "$support/avahi-daemon.conf" >"$work/avahi-daemon.conf"
  else
    cp "$support/avahi-daemon.conf" "$work/avahi-daemon.conf"
  fi

  # ip netns exec execs the daemon: $! is the daemon itself.
  ip netns exec "$ns" dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/dbus.log" 2>&1 &
  bus_pid=$!
  for _ in $(seq 100); do [ -S "$work/system_bus_socket" ] && break; sleep 0.05; done
  [ -S "$work/system_bus_socket" ] || fail "the private system bus did not start"
  start_avahi avahi
}

# ip netns exec gives the daemon a mount namespace of its own: a tmpfs on /run
# there keeps its pid file and socket away from any daemon of the machine.
start_avahi() {
  local log="$work/$1.log"
  ip netns exec "$ns" sh -c 'mount -t tmpfs tmpfs /run && exec avahi-daemon --no-drop-root --no-chroot \
    --no-rlimits --no-proc-title -f "$1"' avahi "$work/avahi-daemon.conf" >"$log" 2>&1 &
  avahi_pid=$!
  [ "${2:-}" = nowait ] && return 0
  for _ in $(seq 100); do grep -q "Server startup complete" "$log" && return 0; sleep 0.1; done
  fail "avahi-daemon did not start"
}

stop_avahi() {
  kill "$avahi_pid"
  wait "$avahi_pid" || true
  avahi_pid=
}
