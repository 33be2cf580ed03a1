#!/usr/bin/env bash
# Builds the packages of one commit twice, in two clones at paths of
# different lengths, and compares what comes out byte for byte. For a release
# manager before a release; not part of scripts/test.sh, since it makes two
# more builds of each kind (several minutes each on two cores). Needs root,
# as scripts/test.sh does.
#
#   windows  the programs as built (with their debug information), the zips
#            and the installer; unsigned, whatever the environment names (a
#            signature is made anew each time)
#   debian   the binary and debug-symbol packages and the source package
#
# Usage: check-reproducible.sh [windows|debian|all] [COMMIT]
#        (default: all, HEAD)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
kind=${1:-all}
case "$kind" in windows | debian | all) ;; *) echo "usage: $0 [windows|debian|all] [COMMIT]" >&2; exit 2 ;; esac
commit=$(git -C "$root" rev-parse "${2:-HEAD}")
work=$(mktemp -d /tmp/ostrel-reproduce.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

"$root/scripts/install-deps.sh"

# build TREE: a clone of the commit in $work/TREE, its packages in
# $work/TREE-dist.
build() {
  local tree=$1
  git clone -q --no-checkout "$root" "$work/$tree"
  git -C "$work/$tree" checkout -q --detach "$commit"
  mkdir -m 755 "$work/$tree-tmp"
  if [ "$kind" != debian ]; then
    echo "== Windows build in $work/$tree"
    env -u OSTREL_SIGN_PKCS12 -u OSTREL_SIGN_CERT -u OSTREL_SIGN_KEY \
      bash "$work/$tree/scripts/release-windows.sh" "$work/$tree-dist" >/dev/null
  fi
  if [ "$kind" != windows ]; then
    echo "== Debian build in $work/$tree"
    TMPDIR="$work/$tree-tmp" bash "$work/$tree/scripts/release-debian.sh" "$work/$tree-dist" >/dev/null
  fi
}
build a
build bbbbbbbb

differ=0
# same LABEL FILE-A FILE-B
same() {
  if cmp -s "$2" "$3"; then
    echo "same:   $1 ($(sha256sum <"$2" | cut -c1-16))"
  else
    echo "DIFFER: $1"
    differ=1
  fi
}
for file in "$work/a-dist"/*; do
  case "$file" in *.deb | *.dsc | *.tar.* | *.zip | *.exe) ;; *) continue ;; esac
  same "$(basename "$file")" "$file" "$work/bbbbbbbb-dist/$(basename "$file")"
done
if [ "$kind" != debian ]; then
  for program in ostrel-agent.exe ostrel-agent-cli.exe; do
    same "$program as built (with its debug information)" \
      "$work/a/build/win-release/shell/$program" "$work/bbbbbbbb/build/win-release/shell/$program"
  done
fi
exit "$differ"
