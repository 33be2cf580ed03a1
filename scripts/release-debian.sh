#!/usr/bin/env bash
# Builds the Debian packages with dpkg-buildpackage (debian/, debhelper) from
# a clean copy of the sources, into DIST (default dist/):
#   ostrel-agent_<version>_<arch>.deb         the agent, its window and user unit
#   ostrel-client_<version>_<arch>.deb        the client, without Qt
#   ostrel-{agent,client}-dbgsym_<version>_<arch>.deb   their debug symbols
#   ostrel-agent_<version>.dsc, .tar.xz       the source package
#   ostrel-agent_<version>_<arch>.buildinfo, .changes
# The version is debian/changelog's. The copy holds the tracked files as they
# stand in the working tree; untracked files are left out.
#
# As on Debian's build daemons, the build runs as an ordinary user (nobody,
# when this script runs as root) in a network namespace of its own with only
# loopback: the unit tests that dh_auto_test runs get no root, no display
# and no ICMP. OSTREL_DEB_WERROR=1 turns warnings into errors (our own test
# runs); DEB_BUILD_OPTIONS is passed on (nocheck skips the tests).
#
# Usage: release-debian.sh [DIST]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
dist=$(realpath -m "${1:-$root/dist}")
say() { echo "release-debian: $*" >&2; }

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
source_name=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Source)
work=$(mktemp -d -t ostrel-release-debian.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree=$work/$source_name-$version

# The tracked files as they are now (a stash commit holds uncommitted
# changes; without any, HEAD).
snapshot=$(git -C "$root" stash create)
mkdir "$tree"
git -C "$root" archive "${snapshot:-HEAD}" | tar -x -C "$tree"

options="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}"
[ "${OSTREL_DEB_WERROR:-0}" = 1 ] && options+=" werror"
build=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work" LANG=C.UTF-8 DEB_BUILD_OPTIONS="$options"
  dpkg-buildpackage -us -uc)

# What went wrong: the assertions of any failed test (ctest shows their
# output), then the end of the log.
failed() {
  { grep -E -A 25 ': Failure$|^\[  FAILED  \]' "$work/build.log" | head -n 200; tail -n 60 "$work/build.log"; } >&2
  say "dpkg-buildpackage failed"
  exit 1
}

echo "== Debian packages $version"
if [ "$(id -u)" = 0 ]; then
  chown -R nobody:nogroup "$work"
  unshare --net -- sh -c 'ip link set lo up && cd "$1" && shift && exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"' \
    sh "$tree" "${build[@]}" >"$work/build.log" 2>&1 || failed
else
  (cd "$tree" && "${build[@]}") >"$work/build.log" 2>&1 || failed
fi
grep -E '^(.*tests passed.*|Total Test time.*)$' "$work/build.log" >&2 || true

mkdir -p "$dist"
arch=$(dpkg --print-architecture)
changes=$work/${source_name}_${version}_$arch.changes
# Every file the .changes names, and the .changes itself.
files=$(sed -n '/^Files:/,/^[^ ]/{s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p}' "$changes")
for file in $files ${source_name}_${version}_$arch.changes; do
  install -m 644 "$work/$file" "$dist/$file"
  echo "$dist/$file"
done
