#!/usr/bin/env bash
# The DNS-SD announcement through a real avahi-daemon, checked with
# avahi-browse: the instance appears with the computer's host and the port,
# moves with a new port, goes away on Unregister, and Register(0) announces
# nothing.
#
# Everything runs in the DNS-SD fixture: a loopback-only network namespace
# with a private bus and avahi-daemon (tests/support/dnssd-fixture.sh).
#
# Usage: dnssd-namespace-test.sh BONJOUR-PROBE. Needs root; exits 77 (skip)
# without it.
set -euo pipefail
probe=$1

source "$(dirname "$0")/../support/dnssd-fixture.sh"
dnssd_up

coproc PROBE { exec ip netns exec "$ns" "$probe" 2>"$work/probe.log"; }
probe_pid=$PROBE_PID
track_pid "$probe_pid"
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
expect_ports

echo "DNS-SD in a namespace: all passed"
