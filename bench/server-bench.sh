#!/usr/bin/env bash
# Server benchmarks on loopback; figures, not assertions.
#  1. connect + TLS-PSK handshake + one line each way: the agent's server
#     against an OpenSSL s_server with the same key and cipher, driven by the
#     same client; the ratio is ours / OpenSSL's.
#  2. 32 idle connected sessions for 10 s: the server process's resident
#     memory and CPU time before and during.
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

{
  echo "connect + handshake + line round trip, mean of $rounds:"
  echo "  agent server   ${ours} ms"
  echo "  openssl s_server ${theirs} ms"
  echo "  ratio          $(python3 -c "print(f'{$ours/$theirs:.2f}')")  (goal: at most 1.2)"
  echo "32 idle sessions over ~9 s:"
  echo "  resident memory before ${rss0} KiB, with 32 sessions ${rss2} KiB, added $((rss2 - rss0)) KiB (goal: at most 4096)"
  echo "  CPU while idle: $(( (cpu2 - cpu1) * 1000 / tick )) ms (goal: none measurable)"
} | tee "$report"
