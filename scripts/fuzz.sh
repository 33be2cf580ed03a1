#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build for a bounded time from its seed
# corpus. New inputs go to a scratch folder, never into the committed corpus.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
seconds=${1:-60}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "$root"/build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds="$root/tests/fuzz/corpus/${name#fuzz_}"
  mkdir -p "$scratch/$name"
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$scratch/" \
    "$scratch/$name" "$seeds" >"$scratch/$name.log" 2>&1 || { status=1; tail -n 40 "$scratch/$name.log"; }
  tail -n 1 "$scratch/$name.log"
done
exit $status
