#!/usr/bin/env bash
# Server benchmarks on loopback; figures, not assertions.
#  1. connect + TLS-PSK handshake + one line each way: the agent's server
#     against an OpenSSL s_server with the same key and cipher, driven by the
#     same client; the ratio is ours / OpenSSL's.
#  2. 32 idle connected sessions for 10 s: the server process's resident
#     memory and CPU time before and during.
#  3. The paired client's hello (connect, handshake, hello, answer) without
#     and with 64 idle TCP connections held open against it.
#  4. A paired client that floods hello requests and reads nothing, for
#     FLOOD_SECONDS (default 20): the server's resident memory over that time.
#  5. As root: 32 paired clients scan the test network's LAN /24 at once
#     (scripts/topology.sh; the real agent server inside the client
#     namespace): the time until the last "done", and the server's
#     descriptors at the most.
# Usage: bench/server-bench.sh BUILD_DIR  (writes BUILD_DIR/bench/server.txt)
set -euo pipefail
build=$(cd "${1:-build/linux}" && pwd)
bench=$build/bench/server-bench host=$build/tests/tools/ostrel-test-host
report=$build/bench/server.txt
code="2345-6789-ABCD"
rounds=${ROUNDS:-200}
port=$((30000 + RANDOM % 20000))
ssl_port=$((port + 1))
key=$(python3 -c "import hashlib;print(hashlib.pbkdf2_hmac('sha256', b'23456789ABCD', b'quartz-relay-v7', 100000, 32).hex())")

coproc HOST { exec "$host" "$port" "$code"; }
host_pid=$HOST_PID
hostin=${HOST[1]}
openssl s_server -quiet -nocert -psk "$key" -psk_identity duqbtr-pdyth -cipher PSK-AES128-GCM-SHA256 \
  -tls1_2 -rev -accept "$ssl_port" >/dev/null 2>&1 &
ssl_pid=$!
trap 'exec {hostin}>&-; kill $ssl_pid 2>/dev/null; wait' EXIT
read -r _ port <&"${HOST[0]}"
sleep 0.5

ours=$("$bench" handshake "$port" "$code" "$rounds" agent)
theirs=$("$bench" handshake "$ssl_port" "$code" "$rounds" rev)

rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # user + system ticks
tick=$(getconf CLK_TCK)
rss0=$(rss "$host_pid")
# Samples at one second after all 32 are connected and at the end of the
# hold, both while the sessions are still open.
"$bench" idle "$port" "$code" 32 10 | while read -r line; do
  case $line in
    "connected 32") sleep 1; echo "$(rss "$host_pid") $(cpu "$host_pid")" >"$build/bench/idle.start" ;;
    "held 32") echo "$(rss "$host_pid") $(cpu "$host_pid")" >"$build/bench/idle.end" ;;
  esac
done
read -r rss1 cpu1 <"$build/bench/idle.start"
read -r rss2 cpu2 <"$build/bench/idle.end"

read -r alone_mean alone_p50 alone_p95 idle_mean idle_p50 idle_p95 reopened \
  < <("$bench" hello "$port" "$code" "$rounds" 64)

# peak FILE COMMAND...: runs COMMAND every 20 ms for as long as it answers,
# and keeps the largest number it printed as FILE's last line.
peak() {
  local file=$1 max=0 now
  shift
  : >"$file"
  while now=$("$@" 2>/dev/null) && [ -n "$now" ]; do
    if [ "$now" -gt "$max" ]; then max=$now; echo "$max" >>"$file"; fi
    sleep 0.02
  done
}
flood_seconds=${FLOOD_SECONDS:-20}
rss_flood0=$(rss "$host_pid")
peak "$build/bench/flood.rss" rss "$host_pid" &
sampler=$!
flood_sent=$("$bench" flood "$port" "$code" "$flood_seconds" | sed -n 's/^sent //p')
kill "$sampler"
wait "$sampler" 2>/dev/null || true
rss_flood=$(tail -n 1 "$build/bench/flood.rss")

{
  echo "connect + handshake + line round trip, mean of $rounds:"
  echo "  agent server   ${ours} ms"
  echo "  openssl s_server ${theirs} ms"
  echo "  ratio          $(python3 -c "print(f'{$ours/$theirs:.2f}')")  (goal: at most 1.2)"
  echo "32 idle sessions over ~9 s:"
  echo "  resident memory before ${rss0} KiB, with 32 sessions ${rss2} KiB, added $((rss2 - rss0)) KiB (goal: at most 4096)"
  echo "  CPU while idle: $(( (cpu2 - cpu1) * 1000 / tick )) ms (goal: none measurable)"
  echo "paired client's hello (connect + handshake + hello), $rounds rounds each, in turns:"
  echo "  alone                    mean ${alone_mean} ms, median ${alone_p50} ms, 95th percentile ${alone_p95} ms"
  echo "  with 64 idle connections mean ${idle_mean} ms, median ${idle_p50} ms, 95th percentile ${idle_p95} ms"
  echo "                           ($reopened idle connections closed by the agent and opened again)"
  echo "  ratio of the means       $(python3 -c "print(f'{$idle_mean/$alone_mean:.2f}')")  (goal: at most 1.2), of the medians $(python3 -c "print(f'{$idle_p50/$alone_p50:.2f}')")"
  echo "a client that floods hellos for ${flood_seconds} s and reads nothing (it got $((flood_sent / 1024)) KiB of requests through):"
  echo "  resident memory before ${rss_flood0} KiB, at the most ${rss_flood} KiB, added $((rss_flood - rss_flood0)) KiB (bound: 8192)"
} | tee "$report"

[ "$(id -u)" = 0 ] || { echo "(32 concurrent scans: needs root for the test network)" | tee -a "$report"; exit 0; }
exec {hostin}>&-
wait "$host_pid" 2>/dev/null || true
p=sb$((RANDOM % 1000))
ns=$p-client
topology=$(dirname "$0")/../scripts/topology.sh
bash "$topology" up "$p"
coproc SCANHOST { exec ip netns exec "$ns" "$host" 5033 "$code" real; }
scan_pid=$SCANHOST_PID
scanin=${SCANHOST[1]}
trap 'exec {scanin}>&-; wait $scan_pid 2>/dev/null; kill $ssl_pid 2>/dev/null; bash "$topology" down "$p"' EXIT
read -r _ _ <&"${SCANHOST[0]}"
fds() { set -o pipefail; ls "/proc/$1/fd" | wc -l; }
fds0=$(fds "$scan_pid")
peak "$build/bench/scan.fds" fds "$scan_pid" &
sampler=$!
read -r one_seconds _ _ < <(ip netns exec "$ns" "$bench" scan 5033 "$code" 1 10.92.0.0/24)
read -r scan_seconds fewest most < <(ip netns exec "$ns" "$bench" scan 5033 "$code" 32 10.92.0.0/24)
kill "$sampler"
wait "$sampler" 2>/dev/null || true
{
  echo "32 paired clients scan 10.92.0.0/24 at once (the test network's LAN):"
  echo "  all done after ${scan_seconds} s (one scan alone: ${one_seconds} s); entries per client ${fewest} to ${most}"
  echo "  the server's descriptors: ${fds0} before, at the most $(tail -n 1 "$build/bench/scan.fds")"
} | tee -a "$report"
