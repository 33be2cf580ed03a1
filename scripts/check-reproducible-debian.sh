#!/usr/bin/env bash
# Builds the Debian packages of one commit twice, in folders of different
# names and lengths, and compares what comes out byte for byte: the binary
# and debug-symbol packages and the source package. For a release manager
# before a release; not part of scripts/test.sh, since it makes two more
# package builds (several minutes each on two cores). Needs root, as
# scripts/release-debian.sh run by scripts/test.sh does.
# Usage: check-reproducible-debian.sh [COMMIT]   (default: HEAD)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
commit=$(git -C "$root" rev-parse "${1:-HEAD}")
work=$(mktemp -d /tmp/ostrel-reproduce-debian.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

"$root/scripts/install-deps.sh"
for tree in a bbbbbbbb; do
  git clone -q --no-checkout "$root" "$work/$tree"
  git -C "$work/$tree" checkout -q --detach "$commit"
  mkdir -m 755 "$work/$tree-tmp"
  echo "== Build in $work/$tree"
  TMPDIR="$work/$tree-tmp" bash "$work/$tree/scripts/release-debian.sh" "$work/$tree-dist" >/dev/null
done

differ=0
for file in "$work/a-dist"/*.deb "$work/a-dist"/*.dsc "$work/a-dist"/*.tar.*; do
  name=$(basename "$file")
  if cmp -s "$file" "$work/bbbbbbbb-dist/$name"; then
    echo "same:   $name ($(sha256sum <"$file" | cut -c1-16))"
  else
    echo "DIFFER: $name"
    differ=1
  fi
done
exit "$differ"
