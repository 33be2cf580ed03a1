#!/usr/bin/env bash
# ostrel-client discover and agent instance names through a real avahi-daemon
# in the DNS-SD fixture (tests/support/dnssd-fixture.sh): nothing is found,
# within the time-out, while no agent is announced; an announced agent host is
# listed, readable and as JSON; hello reaches it by its instance name, written
# in full or as a bare label that no resolver knows, on the port DNS-SD names
# unless -p says otherwise; a name nobody announces fails.
#
# The agent host and the daemon go by a host name of their own (the host in a
# UTS namespace of its own), so that the bare label is no host name the
# machine's resolver knows.
#
# Usage: discover-namespace-test.sh CLIENT TEST-HOST. Needs root; exits 77
# (skip) without it.
set -euo pipefail
client=$1 host=$2
code="2345-6789-ABCD"
name=ostrel-test-pc-$$

source "$(dirname "$0")/../support/dnssd-fixture.sh"
command -v unshare >/dev/null || fail "unshare is not installed"
dnssd_up "$name"

in_ns() { ip netns exec "$ns" "$@"; }
# expect_status STATUS command...: output in $work/out and $work/err.
expect_status() {
  local want=$1; shift
  local got=0
  "$@" >"$work/out" 2>"$work/err" || got=$?
  [ "$got" -eq "$want" ] || { cat "$work/out" "$work/err"; fail "$* exited $got, not $want"; }
}

# Nothing announced: discover says so and ends within its time-out.
start=$(date +%s%N)
expect_status 1 in_ns "$client" discover --timeout 4
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
grep -q "no agent answered within 4 s" "$work/err" || fail "no 'no agent' message: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "discover printed: $(cat "$work/out")"
((elapsed_ms < 4000 + 1500)) || fail "discover took ${elapsed_ms} ms with a 4 s time-out"
expect_status 1 in_ns "$client" discover --json -t 0.5
[ ! -s "$work/out" ] || fail "discover --json printed: $(cat "$work/out")"

# An agent host, announced as the agent announces itself.
coproc HOST { exec ip netns exec "$ns" unshare --uts sh -c 'hostname "$1" && shift && exec "$@"' sh "$name" \
  "$host" 0 "$code" announce 2>"$work/host.log"; }
track_pid "$HOST_PID"
read -r -t 10 word port <&"${HOST[0]}" && [ "$word" = listening ] || fail "the host did not start"
read -r -t 30 word state <&"${HOST[0]}" && [ "$word $state" = "announced yes" ] ||
  fail "the host was not announced: $word $state"

# Listed: its label, host and port, and loopback's address.
expect_status 0 in_ns "$client" discover
grep -qE "^name +host +port +addresses$" "$work/out" || fail "no header: $(cat "$work/out")"
grep -qE "^$name +$name\.local +$port +.*(127\.0\.0\.1|::1)" "$work/out" || fail "no row: $(cat "$work/out")"
expect_status 0 in_ns "$client" --json discover
python3 - "$work/out" "$name" "$port" <<'PY' || fail "JSON: $(cat "$work/out")"
import json, sys
lines = open(sys.argv[1]).read().splitlines()
name, port = sys.argv[2], int(sys.argv[3])
agents = [json.loads(line) for line in lines]
assert len(agents) == 1, agents
agent = agents[0]
assert list(agent) == ["name", "instance", "host", "port", "addresses"], agent
assert agent["name"] == name and agent["instance"] == name + "._ostrelagent._tcp.local", agent
assert agent["host"] == name + ".local" and agent["port"] == port, agent
assert agent["addresses"] and set(agent["addresses"]) <= {"127.0.0.1", "::1"}, agent
PY

# hello by the bare label (the resolver does not know it), and by the full
# instance name in other letter case with a final dot.
expect_status 0 in_ns "$client" -c "$code" "$name" hello
grep -q "(protocol 1)" "$work/out" || fail "hello by label: $(cat "$work/out" "$work/err")"
expect_status 0 in_ns "$client" -c "$code" "${name^^}._OSTRELAGENT._tcp.local." hello
grep -q "(protocol 1)" "$work/out" || fail "hello by instance: $(cat "$work/out" "$work/err")"

# -p wins over the port DNS-SD names.
expect_status 2 in_ns "$client" -c "$code" -p 1 "$name._ostrelagent._tcp.local" hello
grep -q "cannot connect to $name._ostrelagent._tcp.local port 1 " "$work/err" || fail "-p: $(cat "$work/err")"

# A name that nobody announces.
expect_status 2 in_ns "$client" -c "$code" -t 2 "nobody-$$" hello
grep -q "cannot resolve nobody-$$ (error .*), and no agent named nobody-$$ answered on DNS-SD within 2 s" \
  "$work/err" || fail "unknown name: $(cat "$work/err")"

echo "discover in a namespace: all passed"
