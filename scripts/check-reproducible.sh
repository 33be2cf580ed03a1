#!/usr/bin/env bash
# Builds the Windows packages twice from one commit, in two clones at paths
# of different lengths, and compares them byte for byte: the programs, the
# zips and the installer. For a release manager before a release; not part
# of scripts/test.sh, since it makes two more Release builds of the Windows
# programs (some minutes each on two cores). Unsigned, whatever the
# environment names (a signature is made anew each time).
# Usage: check-reproducible.sh [COMMIT]   (default: HEAD)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
commit=$(git -C "$root" rev-parse "${1:-HEAD}")
work=$(mktemp -d /tmp/ostrel-reproduce.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$root/scripts/install-deps.sh"
for tree in a bb; do
  git clone -q --no-checkout "$root" "$work/$tree"
  git -C "$work/$tree" checkout -q --detach "$commit"
  echo "== Build in $work/$tree"
  env -u OSTREL_SIGN_PKCS12 -u OSTREL_SIGN_CERT -u OSTREL_SIGN_KEY \
    bash "$work/$tree/scripts/release-windows.sh" "$work/$tree-dist" >/dev/null
done

differ=0
for file in "$work/a-dist"/*; do
  name=$(basename "$file")
  if cmp -s "$file" "$work/bb-dist/$name"; then
    echo "same:   $name ($(sha256sum <"$file" | cut -c1-16))"
  else
    echo "DIFFER: $name"
    differ=1
  fi
done
for program in ostrel-agent.exe ostrel-agent-cli.exe; do
  if cmp -s "$work/a/build/win-release/shell/$program" "$work/bb/build/win-release/shell/$program"; then
    echo "same:   $program as built (with its debug information)"
  else
    echo "DIFFER: $program as built"
    differ=1
  fi
done
exit "$differ"
