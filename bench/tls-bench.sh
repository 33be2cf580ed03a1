#!/usr/bin/env bash
# AES-128-GCM and a 1 MiB TLS transfer (bench/TlsBench.cpp) under Wine, with
# each build of OpenSSL's DLLs in turn: figures, not assertions.
# Without DLL folders: OpenSSL built without assembly (the recipe's no-asm
# variant, cached under the build folder) and the build that ships
# (scripts/build-openssl-mingw.sh).
# Usage: bench/tls-bench.sh [WIN_BUILD_DIR [DLL_DIR...]]
#   (writes WIN_BUILD_DIR/bench/tls.txt; MIB and ROUNDS set the work)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
build=$(cd "${1:-$root/build/win}" && pwd)
shift || true
mib=${MIB:-256}
rounds=${ROUNDS:-20}
cmake --build "$build" --target tls-bench >/dev/null
dirs=("$@")
if ((${#dirs[@]} == 0)); then
  dirs=("$(OSTREL_OPENSSL_CACHE="$build/bench/openssl" OSTREL_OPENSSL_NO_ASM=1 \
    "$root/scripts/build-openssl-mingw.sh")" "$("$root/scripts/build-openssl-mingw.sh")")
fi
export WINEPREFIX=$build/wineprefix
wine_prefix_ready "$WINEPREFIX"
work=$(mktemp -d /tmp/ostrel-tls-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
report=$build/bench/tls.txt
mkdir -p "$(dirname "$report")"
{
  echo "tls-bench under Wine, $(date -u +%F), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  for dir in "${dirs[@]}"; do
    run=$work/$(basename "$dir")
    mkdir -p "$run"
    cp "$build/bench/tls-bench.exe" "$dir/libcrypto-3-x64.dll" "$dir/libssl-3-x64.dll" "$run/"
    echo "== $dir"
    grep -E '^(version|configure):' "$dir/BUILD-INFO" 2>/dev/null || true
    "$build/wine-run" "$run/tls-bench.exe" aes "$mib"
    "$build/wine-run" "$run/tls-bench.exe" tls "$rounds"
  done
} | tee "$report"
