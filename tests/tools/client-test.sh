#!/usr/bin/env bash
# ostrel-client against a scripted agent host on loopback: the readable and
# the raw output, exit codes, the code from the environment and normalised,
# a wrong code, no agent, request lines from standard input, Ctrl-C, and the
# makers' names in the ARP table.
set -euo pipefail
client=$1 host=$2
code="2345-6789-ABCD"
port=$((30000 + RANDOM % 20000))

work=$(mktemp -d)
coproc HOST { exec "$host" "$port" "$code"; }
hostin=${HOST[1]}
trap 'exec {hostin}>&-; wait; rm -rf "$work"' EXIT
read -r word port <&"${HOST[0]}"
[ "$word" = listening ]

fail() { echo "FAIL: $*"; exit 1; }
expect_status() {  # expect_status STATUS command...
  local want=$1; shift
  local got=0
  "$@" >"$work/out" 2>"$work/err" || got=$?
  [ "$got" -eq "$want" ] || { cat "$work/out" "$work/err"; fail "$* exited $got, not $want"; }
}

# hello, with the code typed loosely and taken from the environment
OSTREL_CODE="2345 6789 abcd" expect_status 0 "$client" -p "$port" 127.0.0.1 hello
grep -q "(protocol 1)" "$work/out" || fail "hello not printed"

# a trace, readable: hop rows, the name filled in, the end
expect_status 0 "$client" -c "$code" -p "$port" localhost trace example.org --max-hops 5
grep -q "trace to example.org (192.0.2.99)" "$work/out" || fail "no target line"
grep -q "1 is gw.example" "$work/out" || fail "no name line"
grep -qE "^  3  192\.0\.2\.3  4\.500 ms" "$work/out" || fail "no hop row"
grep -qE "^  2  \*  \*  \*" "$work/out" || fail "no silent hop row"
grep -q "^done$" "$work/out" || fail "no done"

# raw lines with --json; the request carries the options, which the
# scripted host shows: an IPv6 target, two probes a hop, two hops
expect_status 0 "$client" --json -c "$code" -p "$port" 127.0.0.1 trace example.org -q 2 -6 -m 2
head -n 1 "$work/out" | grep -qF '{"event":"target","id":"1","host":"example.org","address":"2001:db8::99"}' \
  || fail "raw target: $(head -n 1 "$work/out")"
probe='{"address":"2001:db8::1","rtt":1.5}'
grep -qF "{\"event\":\"hop\",\"id\":\"1\",\"hop\":{\"ttl\":1,\"probes\":[$probe,$probe]}}" "$work/out" \
  || fail "raw hop of two probes"
[ "$(grep -c '"event":"hop"' "$work/out")" -eq 2 ] || fail "not two hops"
tail -n 1 "$work/out" | grep -q '^{"event":"done","id":"1"}$' || fail "raw done"

# an ARP table; an error ends with 1
expect_status 0 "$client" -c "$code" -p "$port" 127.0.0.1 arp 192.0.2.0/24
grep -qE "^192\.0\.2\.1 +02-00-00-00-00-01 +eth0 +yes +–$" "$work/out" || fail "arp row"
# The maker's name from Debian's ieee-data lists, when they are installed.
vendor="–"
[ -f /usr/share/ieee-data/oui.txt ] && vendor="American Micro-Fuel Device Corp\."
grep -qE "^192\.0\.2\.7 +00:22:72:00:00:07 +no +$vendor$" "$work/out" || fail "arp row with vendor"
expect_status 1 "$client" -c "$code" -p "$port" 127.0.0.1 trace fail
grep -q "^error: " "$work/out" || fail "error not printed"

# request lines from standard input
printf '%s\n' '{"id":"a","cmd":"hello"}' '{"id":"b","cmd":"arp","network":"x"}' \
  | expect_status 0 "$client" --json -c "$code" -p "$port" 127.0.0.1 -
grep -q '"event":"hello","id":"a"' "$work/out" || fail "stdin hello"
grep -q '"event":"done","id":"b"' "$work/out" || fail "stdin arp"

# a wrong code, a malformed code, no agent: 2
expect_status 2 "$client" -c "2345-6789-ABCE" -p "$port" 127.0.0.1 hello
grep -q "wrong pairing code?" "$work/err" || fail "wrong code not named"
expect_status 2 "$client" -c "2345-6789-ABCU" -p "$port" 127.0.0.1 hello
expect_status 2 "$client" -c "$code" -p 1 127.0.0.1 hello

# Ctrl-C cancels the running measurement and waits for its end
"$client" --json -c "$code" -p "$port" 127.0.0.1 trace wait >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q '"event":"target"' "$work/out" && break; sleep 0.05; done
kill -INT "$pid"
status=0; wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "cancelled client exited $status"
tail -n 1 "$work/out" | grep -q '"message":"abgebrochen"' || fail "no abgebrochen"

echo "client tool: all passed"
