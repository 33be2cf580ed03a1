#!/usr/bin/env bash
# The DNS-SD announcement through a real avahi-daemon, checked with
# avahi-browse: the instance appears with the computer's host and the port,
# moves with a new port, goes away on Unregister, and Register(0) announces
# nothing.
#
# Everything runs inside a network namespace of its own that has loopback and
# nothing else, so no multicast can leave it. The namespace gets a private
# system bus (its own socket, reached through DBUS_SYSTEM_BUS_ADDRESS) and an
# avahi-daemon with a private configuration, whose run-time folder is a
# private tmpfs: nothing clashes with a bus or daemon the machine may run.
#
# Usage: dnssd-namespace-test.sh BONJOUR-PROBE. Needs root; exits 77 (skip)
# without it.
set -euo pipefail
probe=$1

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root to create a network namespace"
  exit 77
fi
for tool in ip dbus-daemon avahi-daemon avahi-browse; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

# Only for a ThreadSanitizer build: a report from inside libdbus (see there).
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(dirname "$0")/tsan-libdbus.supp"

ns=ostrel-dnssd-$$
work=$(mktemp -d)
bus_pid= avahi_pid= probe_pid=
cleanup() {
  local pid
  for pid in $probe_pid $avahi_pid $bus_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")"; cat "$log"; }
  done
  exit 1
}

ip netns add "$ns"
ip -n "$ns" link set lo up
# Avahi needs a multicast-capable interface; here that is loopback alone.
ip -n "$ns" link set lo multicast on
links=$(ip -n "$ns" -o link show | awk -F': ' '{print $2}')
[ "$links" = lo ] || fail "the namespace has more than loopback: $links"

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"
support=$(dirname "$0")/../support
sed "s|@BUS_ADDRESS@|$DBUS_SYSTEM_BUS_ADDRESS|" "$support/system-bus.conf.in" >"$work/bus.conf"
cp "$support/avahi-daemon.conf" "$work/avahi-daemon.conf"

# ip netns exec execs the daemon: $! is the daemon itself.
ip netns exec "$ns" dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/dbus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 100); do [ -S "$work/system_bus_socket" ] && break; sleep 0.05; done
[ -S "$work/system_bus_socket" ] || fail "the private system bus did not start"

# start_avahi NAME: starts the daemon, its output in NAME.log, and waits until
# it serves. ip netns exec gives it a mount namespace of its own: a tmpfs on
# /run there keeps its pid file and socket away from any daemon of the machine.
start_avahi() {
  local log="$work/$1.log"
  ip netns exec "$ns" sh -c 'mount -t tmpfs tmpfs /run && exec avahi-daemon --no-drop-root --no-chroot \
    --no-rlimits --no-proc-title -f "$1"' avahi "$work/avahi-daemon.conf" >"$log" 2>&1 &
  avahi_pid=$!
  for _ in $(seq 100); do grep -q "Server startup complete" "$log" && return 0; sleep 0.1; done
  fail "avahi-daemon did not start"
}
stop_avahi() {
  kill "$avahi_pid"
  wait "$avahi_pid" || true
  avahi_pid=
}
start_avahi avahi

coproc PROBE { exec ip netns exec "$ns" "$probe" 2>"$work/probe.log"; }
probe_pid=$PROBE_PID
probe_out=${PROBE[0]} probe_in=${PROBE[1]}

# ask COMMAND EXPECTED-STATE: one probe command and the state it answers.
ask() {
  local answer
  { echo "$1" >&"$probe_in"; } 2>/dev/null || fail "the probe has gone before '$1'"
  read -r -t 30 answer <&"$probe_out" || fail "no answer to '$1'"
  [ "${answer% *}" = "state $2" ] || fail "'$1' answered '$answer', not state $2"
}

read -r -t 10 word instance <&"$probe_out" && [ "$word" = instance ] || fail "no instance line"
read -r -t 10 word host <&"$probe_out" && [ "$word" = host ] || fail "no host line"
label=${instance%._ostrelagent._tcp.local}
[ "$label" != "$instance" ] && [ -n "$label" ] || fail "instance $instance is not of _ostrelagent._tcp.local"

# The resolved lines avahi-browse prints for our service type:
# =;lo;IPv4;<label>;_ostrelagent._tcp;local;<host>;<address>;<port>;<txt>
browse() { ip netns exec "$ns" avahi-browse -rpkt _ostrelagent._tcp 2>>"$work/browse.log" | grep '^=' || true; }

# expect_ports PORT...: waits (bounded) until exactly these ports are
# announced, each as the instance on the computer's host; none: nothing is.
expect_ports() {
  local want="$*" seen lines
  for _ in $(seq 40); do
    lines=$(browse)
    seen=$(awk -F';' '{print $9}' <<<"$lines" | sort -un | xargs)
    [ "$seen" = "$want" ] && break
    sleep 0.25
  done
  [ "$seen" = "$want" ] || fail "announced ports '$seen', expected '$want': $lines"
  [ -z "$want" ] && return 0
  awk -F';' -v label="$label" -v host="$host" \
    '$4 != label || $5 != "_ostrelagent._tcp" || $6 != "local" || $7 != host || $8 == "" {bad = 1}
     END {exit bad}' <<<"$lines" || fail "wrong instance or host (want $label on $host): $lines"
}

expect_ports
ask "register 5034" bsRegistered
expect_ports 5034

# A new port: the old announcement is withdrawn, the new one appears.
ask "register 5035" bsRegistered
expect_ports 5035

ask unregister bsOff
expect_ports

# Register(0) withdraws and announces nothing.
ask "register 5036" bsRegistered
expect_ports 5036
ask "register 0" bsOff
expect_ports
sleep 1
expect_ports

# The daemon goes away while announcing and comes back: the next Register
# reaches the new one.
ask "register 5037" bsRegistered
expect_ports 5037
stop_avahi
start_avahi avahi-again
ask "register 5038" bsRegistered
expect_ports 5038

# Destroying the object withdraws too.
echo quit >&"$probe_in"
wait "$probe_pid" || fail "the probe exited with $?"
probe_pid=
expect_ports

echo "DNS-SD in a namespace: all passed"
