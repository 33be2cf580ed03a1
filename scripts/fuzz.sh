#!/usr/bin/env bash
# Runs every fuzz target of the fuzz build for a bounded time from its seed
# corpus. New inputs go to a scratch folder, never into the committed corpus.
# What a fuzzer finds (crash-*, leak-*, timeout-*, oom-* files) is kept in
# the build's crashes/ folder, and each file's path is printed.
#
# OSTREL_FUZZ_BUILD names another fuzz build folder (default build/fuzz).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
seconds=${1:-60}
build=${OSTREL_FUZZ_BUILD:-$root/build/fuzz}
crashes="$build/crashes"
mkdir -p "$crashes"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds="$root/tests/fuzz/corpus/${name#fuzz_}"
  mkdir -p "$scratch/$name"
  echo "fuzzing $name for ${seconds}s"
  # The marker tells this run's findings from older ones.
  touch "$scratch/$name.start"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$crashes/$name-" \
    "$scratch/$name" "$seeds" >"$scratch/$name.log" 2>&1 || { status=1; tail -n 40 "$scratch/$name.log"; }
  tail -n 1 "$scratch/$name.log"
  while IFS= read -r found; do
    echo "kept: $found"
  done < <(find "$crashes" -maxdepth 1 -type f -name "$name-*" -newer "$scratch/$name.start" | sort)
done
exit $status
