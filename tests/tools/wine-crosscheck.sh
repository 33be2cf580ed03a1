#!/usr/bin/env bash
# The Linux client against the Windows build of the server, running under
# Wine on loopback: handshake and "hello".
set -euo pipefail
client=$1 wine_run=$2 host=$3
code="2345-6789-ABCD"
port=$((30000 + RANDOM % 20000))
coproc HOST { exec "$wine_run" "$host" "$port" "$code" 2>&1; }
hostin=${HOST[1]}
trap 'exec {hostin}>&-; wait' EXIT
read -r -t 60 word port <&"${HOST[0]}" || { echo "FAIL: the host did not start under Wine"; exit 1; }
[ "$word" = listening ] || { echo "FAIL: host said: $word $port"; exit 1; }
port=${port%$'\r'}
out=$("$client" --json -c "$code" -p "$port" 127.0.0.1 hello)
echo "$out"
grep -q '^{"event":"hello","id":"1","name":".*","version":1,"system":"' <<<"$out"
echo "wine cross-check: passed"
