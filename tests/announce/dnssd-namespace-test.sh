#!/usr/bin/env bash
# The DNS-SD announcement through a real avahi-daemon, checked with
# avahi-browse: the instance appears with the computer's host and the port,
# moves with a new port, goes away on Unregister, and Register(0) announces
# nothing. The announcement follows the daemon: it appears when the daemon
# starts after the agent, comes back after every restart (also after 20 quick
# ones, with no descriptor or thread left behind), costs nothing while no
# daemon runs, and a withdrawal while the daemon is away is immediate and
# stays withdrawn when the daemon returns. Then the terminal agent itself,
# started before the daemon: announced on 5033 once the daemon comes, again
# after a restart, and withdrawn by SIGTERM.
#
# Everything runs in the DNS-SD fixture: a loopback-only network namespace
# with a private bus and avahi-daemon (tests/support/dnssd-fixture.sh).
#
# Usage: dnssd-namespace-test.sh BONJOUR-PROBE AGENT. Needs root; exits 77
# (skip) without it.
set -euo pipefail
probe=$1 agent=$2

source "$(dirname "$0")/../support/dnssd-fixture.sh"
dnssd_up
# The agent comes first: no daemon runs when it starts.
stop_avahi

coproc PROBE { exec ip netns exec "$ns" "$probe" 2>"$work/probe.log"; }
probe_pid=$PROBE_PID
track_pid "$probe_pid"
probe_out=${PROBE[0]} probe_in=${PROBE[1]}

# ask COMMAND EXPECTED-STATE: one probe command and the state it answers;
# $took is how long the call into the announcement took, in ms.
ask() {
  local answer word state error
  { echo "$1" >&"$probe_in"; } 2>/dev/null || fail "the probe has gone before '$1'"
  read -r -t 30 answer <&"$probe_out" || fail "no answer to '$1'"
  read -r word state error took <<<"$answer"
  [ "$word $state" = "state $2" ] || fail "'$1' answered '$answer', not state $2"
}

read -r -t 10 word instance <&"$probe_out" && [ "$word" = instance ] || fail "no instance line"
read -r -t 10 word host <&"$probe_out" && [ "$word" = host ] || fail "no host line"
label=${instance%._ostrelagent._tcp.local}
[ "$label" != "$instance" ] && [ -n "$label" ] || fail "instance $instance is not of _ostrelagent._tcp.local"

# The resolved lines avahi-browse prints for our service type:
# =;lo;IPv4;<label>;_ostrelagent._tcp;local;<host>;<address>;<port>;<txt>
# Fails when the browse has not ended after 5 s (a resolve that a daemon
# still starting up never answers): that says nothing either way.
browse() {
  local out rc=0
  out=$(timeout 5 ip netns exec "$ns" avahi-browse -rpkt _ostrelagent._tcp 2>>"$work/browse.log") || rc=$?
  [ "$rc" -ne 124 ] || return 1
  grep '^=' <<<"$out" || true
}

# expect_ports PORT...: waits (bounded, 20 s) until exactly these ports are
# announced, each as the instance on the computer's host; none: nothing is.
expect_ports() {
  local want="$*" seen="(no browse ended)" lines=""
  local deadline=$((SECONDS + 20))
  while :; do
    if lines=$(browse); then
      seen=$(awk -F';' '{print $9}' <<<"$lines" | sort -un | xargs)
      [ "$seen" = "$want" ] && break
    fi
    [ "$SECONDS" -lt "$deadline" ] || break
    sleep 0.25
  done
  [ "$seen" = "$want" ] || fail "announced ports '$seen', expected '$want': $lines"
  [ -z "$want" ] && return 0
  awk -F';' -v label="$label" -v host="$host" \
    '$4 != label || $5 != "_ostrelagent._tcp" || $6 != "local" || $7 != host || $8 == "" {bad = 1}
     END {exit bad}' <<<"$lines" || fail "wrong instance or host (want $label on $host): $lines"
}

# The probe's open descriptors and threads.
resources() { echo "$(ls /proc/"$probe_pid"/fd | wc -l) descriptors, $(ls /proc/"$probe_pid"/task | wc -l) threads"; }
# Its processor time so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' /proc/"$probe_pid"/stat; }

# Registered while no daemon runs: reported at once as not announced.
ask "register 5034" bsFailed
# Waiting for the daemon costs nothing: a busy loop would take most of the
# 2 s (200 ticks); the bound leaves room for a loaded machine.
before=$(cpu_ticks)
sleep 2
spent=$(($(cpu_ticks) - before))
[ "$spent" -le 20 ] || fail "waiting for the daemon took $spent ticks of processor time in 2 s"
echo "waiting 2 s for the daemon: $spent clock ticks of processor time"
# The daemon comes 2 s after the agent: announced.
start_avahi avahi-late
expect_ports 5034
ask "wait bsRegistered" bsRegistered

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

# The daemon restarts (as an upgrade does) while announcing, 20 times in
# quick succession, some before it has even started up: announced again at
# the end, once, on the same port, without anyone asking, and with the
# descriptors and threads of before.
ask "register 5037" bsRegistered
expect_ports 5037
held=$(resources)
stop_avahi
ask "wait bsFailed" bsFailed
for i in $(seq 20); do
  start_avahi "avahi-quick-$i" nowait
  sleep "0.$((RANDOM % 4))"
  stop_avahi
done
start_avahi avahi-after-quick
expect_ports 5037
ask "wait bsRegistered" bsRegistered
lines=$(browse) || fail "avahi-browse did not end"
[ "$(awk -F';' '{print $4}' <<<"$lines" | sort -u)" = "$label" ] || fail "announced more than once: $lines"
[ "$(resources)" = "$held" ] || fail "after the restarts $(resources), before $held"
echo "after 20 restarts: $held, as before"

# Switched off while the daemon is away: withdrawn at once (no wait for an
# outcome that needs a daemon), and nothing comes back with the daemon.
stop_avahi
ask "wait bsFailed" bsFailed
ask unregister bsOff
[ "$took" -lt 1000 ] || fail "the withdrawal without a daemon took $took ms"
start_avahi avahi-back
sleep 2
expect_ports

# Destroying the object withdraws too.
ask "register 5038" bsRegistered
expect_ports 5038
echo quit >&"$probe_in"
wait "$probe_pid" || fail "the probe exited with $?"
expect_ports

# The agent, with folders of its own. Its output holds the pairing code: it
# stays in a file that no failure report shows.
stop_avahi
home=$work/home
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
  ip netns exec "$ns" "$agent" --terminal </dev/null >"$work/agent.out" 2>&1 &
agent_pid=$!
track_pid "$agent_pid"
sleep 2
start_avahi avahi-for-agent
expect_ports 5033
stop_avahi
start_avahi avahi-again-for-agent
expect_ports 5033
kill -TERM "$agent_pid"
wait "$agent_pid" || fail "the agent exited with $? on SIGTERM"
expect_ports

echo "DNS-SD in a namespace: all passed"
