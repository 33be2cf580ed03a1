#!/usr/bin/env bash
# Measurement benchmarks in the test network; figures, not assertions.
# The real agent server with its real measurements (ostrel-test-host ... real)
# runs inside the client namespace of scripts/topology.sh, and so does every
# reference tool: nothing is sent outside that network.
#  1. The trace to 10.91.3.2 over r1, the silent r2, r3: request -> "done"
#     inside one connection, against its bound (the sum of each hop's slowest
#     probe, the silent hop's being its 2 s wait), our overhead per hop, and
#     traceroute -I, tracepath and mtr on the same path.
#  2. The cost of the names: the same trace with dnsmasq's PTR records, and
#     with a name server that has none (NXDOMAIN at once).
#  3. The ARP sweep of 10.92.0.0/24 and /20 (request -> "arp" event) against
#     arp-scan, fping -g and nmap -sn, and the hosts each finds; the /20 once
#     as the topology has it (lan0 a /24) and once with lan0 made a /20.
# Every figure is the median of RUNS runs (default 3); the neighbour table of
# lan0 is emptied before each sweep.
# Usage: bench/measure-bench.sh BUILD_DIR  (writes BUILD_DIR/bench/measure.txt)
set -euo pipefail
build=$(cd "${1:-build/linux}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
topology=$here/../scripts/topology.sh
host=$build/tests/tools/ostrel-test-host client=$build/tools/ostrel-client
report=$build/bench/measure.txt work=$build/bench/measure
code="2345-6789-ABCD" port=5033
runs=${RUNS:-3}
p=mb$((RANDOM % 1000)) target=10.91.3.2
ns=$p-client
run=(python3 "$here/measure-run.py")

if [ "$(id -u)" != 0 ]; then
  echo "measure-bench: needs root for the network namespaces" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work"

bash "$topology" up "$p"
coproc HOST { exec ip netns exec "$ns" "$host" "$port" "$code" real; }
host_pid=$HOST_PID
hostin=${HOST[1]}
cleanup() {
  exec {hostin}>&- || true
  wait "$host_pid" 2>/dev/null || true
  bash "$topology" down "$p"
}
trap cleanup EXIT
read -r _ _ <&"${HOST[0]}"

# tool FILE NAME KIND ARGV...: RUNS runs of a reference tool in the client namespace.
tool() {
  local file=$1 name=$2 kind=$3
  shift 3
  echo "  $name" >&2
  printf '{"name":"%s","result":%s}\n' "$name" \
    "$("${run[@]}" tool "$ns" "$runs" "$kind" -- "$@")" >>"$work/$file"
}

echo "measure-bench: trace" >&2
"${run[@]}" trace "$ns" "$client" "$port" "$runs" "$target" >"$work/trace.json"
# Comparable settings: ICMP, 3 probes, 2 s wait, numeric. traceroute sends 16
# probes at once by default; -N 3 sends one hop's probes at a time, as we do.
tool trace-tools.jsonl "traceroute -I -n -q 3 -w 2" trace traceroute -I -n -q 3 -w 2 "$target"
tool trace-tools.jsonl "traceroute -I -n -q 3 -w 2 -N 3" trace traceroute -I -n -q 3 -w 2 -N 3 "$target"
tool trace-tools.jsonl "tracepath -n (UDP, its own waits)" trace tracepath -n "$target"
tool trace-tools.jsonl "mtr -r -n -c 3 -G 2" trace mtr -r -n -c 3 -G 2 "$target"

echo "measure-bench: trace without PTR records" >&2
kill "$(cat "/run/ostrel-$p-dnsmasq.pid")"
for _ in $(seq 50); do
  ip netns exec "$ns" ss -lun 'sport = :53' | grep -q 127.0.0.1 || break
  sleep 0.1
done
# No records and no upstream: reverse lookups of private addresses get NXDOMAIN.
ip netns exec "$ns" dnsmasq --listen-address=127.0.0.1 --bind-interfaces --port=53 --no-resolv \
  --no-hosts --bogus-priv --pid-file="/run/ostrel-$p-dnsmasq.pid" --user=root
"${run[@]}" trace "$ns" "$client" "$port" "$runs" "$target" >"$work/trace-no-names.json"

# sweep NAME NETWORK: ours and the reference tools on one range.
sweep() {
  echo "measure-bench: ARP sweep $2 ($1)" >&2
  "${run[@]}" arp "$ns" "$client" "$port" "$runs" "$2" >"$work/arp-$1.json"
  tool "arp-tools-$1.jsonl" "arp-scan -I lan0" arp-scan arp-scan -I lan0 "$2"
  tool "arp-tools-$1.jsonl" "fping -a -q -g -r 0 -t 800" fping fping -a -q -g -r 0 -t 800 "$2"
  tool "arp-tools-$1.jsonl" "nmap -sn -n" nmap nmap -sn -n -oG - "$2"
}
sweep 24 10.92.0.0/24
# With lan0 on a /24, the other 15 /24s of the /20 have no route at all.
sweep 20 10.92.0.0/20
# The same /20 with lan0 on it: every address is resolved on the LAN.
ip netns exec "$ns" ip addr del 10.92.0.1/24 dev lan0
ip netns exec "$ns" ip addr add 10.92.0.1/20 dev lan0
# Losing its last address flushed lan0's neighbours, the static one too.
ip netns exec "$ns" ip neigh replace 10.92.0.50 lladdr 02:00:00:00:00:50 nud permanent dev lan0
sweep 20-on-link 10.92.0.0/20

"${run[@]}" report "$work" "$runs" | tee "$report"
