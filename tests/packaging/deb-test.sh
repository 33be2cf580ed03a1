#!/usr/bin/env bash
# The Debian packages of one build (its .changes) as a maintainer and a user
# get them (needs root):
# - lintian --pedantic on the source and binary packages finds no error and
#   no warning; the info and pedantic tags that remain go to the log;
# - hardening-check passes on both programs (but for control-flow
#   protection, which Debian 12 cannot give), and their debug symbols are in
#   the -dbgsym packages under the programs' build ids;
# - each package holds its files: the agent with its window's desktop entry,
#   icons, AppStream metainfo, user unit and manual page; the client with its
#   own; no sysctl setting. Both depend on the libraries that the programs
#   load at run time as well as those they link;
# - the client's dependencies, followed to the end, hold no Qt library (the
#   agent's do, which shows that the check sees them);
# - the AppStream files validate, and so does the desktop entry, named as the
#   agent's component;
# - both install into an empty root; laid over this machine's /usr, the
#   agent runs as its systemd user unit and pairs with the client
#   (installed-test.sh), on loopback in a network namespace of its own.
#
# Usage: deb-test.sh CHANGES
set -euo pipefail
changes=$(realpath "$1")
dist=$(dirname "$changes")
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^Version: //p' "$changes")
arch=$(sed -n 's/^Architecture: .* \([a-z0-9]*\)$/\1/p' "$changes")
agent_deb=$dist/ostrel-agent_${version}_$arch.deb
client_deb=$dist/ostrel-client_${version}_$arch.deb
work=$(mktemp -d /tmp/ostrel-deb-test.XXXXXX)
netns=ostrel-deb-$$
cleanup() {
  ip netns pids "$netns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$netns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "-- lintian --pedantic"
report=$(lintian --pedantic --display-info --fail-on error,warning --tag-display-limit 0 "$changes" 2>&1) \
  || { echo "$report"; fail "lintian reports errors or warnings"; }
grep -v "root privileges" <<<"$report" || true

echo "-- hardening and debug symbols"
for package in agent client; do
  deb=$dist/ostrel-${package}_${version}_$arch.deb
  dpkg-deb -x "$deb" "$work/$package"
  dpkg-deb -x "$dist/ostrel-$package-dbgsym_${version}_$arch.deb" "$work/$package-dbgsym"
  program=$work/$package/usr/bin/ostrel-$package
  # Not control-flow protection: no program on Debian 12 can have it, as
  # its C start files (Scrt1.o, crti.o, crtn.o) lack the IBT/SHSTK property.
  hardening-check --nocfprotection "$program" || fail "hardening-check ostrel-$package"
  id=$(readelf -n "$program" | sed -n 's/^ *Build ID: //p')
  [ -s "$work/$package-dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] \
    || fail "ostrel-$package-dbgsym has no symbols for build id $id"
done

echo "-- contents and dependencies"
# has PACKAGE FILE...: the package holds each file.
has() {
  local files
  files=$(dpkg-deb -c "$1" | awk '{ print $6 }'); shift
  for f in "$@"; do grep -qx "\./$f" <<<"$files" || fail "$f is missing"; done
  ! grep -q sysctl <<<"$files" || fail "a sysctl setting is shipped"
}
has "$agent_deb" usr/bin/ostrel-agent usr/share/man/man1/ostrel-agent.1.gz \
  usr/share/applications/invalid.ostrel.agent.desktop usr/share/metainfo/invalid.ostrel.agent.metainfo.xml \
  usr/share/icons/hicolor/48x48/apps/ostrel-agent.png usr/share/icons/hicolor/scalable/apps/ostrel-agent.svg \
  usr/lib/systemd/user/ostrel-agent.service usr/share/doc/ostrel-agent/copyright
has "$client_deb" usr/bin/ostrel-client usr/share/man/man1/ostrel-client.1.gz \
  usr/share/metainfo/invalid.ostrel.client.metainfo.xml usr/share/doc/ostrel-client/copyright
! dpkg-deb -c "$client_deb" | grep -q ostrel-agent || fail "the client's package holds agent files"
grep -q "^License: Expat" "$work/agent/usr/share/doc/ostrel-agent/copyright" || fail "no RapidJSON licence"

# closure DEB: every package that installing DEB pulls in (Depends and
# Pre-Depends, followed to the end; alternatives all counted).
closure() {
  local direct
  direct=$(dpkg-deb -f "$1" Depends Pre-Depends | sed 's/^[A-Za-z-]*: //' | tr ',|' '\n\n' |
    sed 's/([^)]*)//; s/:any//; s/ //g' | grep -v '^$' | sort -u)
  # shellcheck disable=SC2086 # one name per word
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $direct | grep -v '^ ' | tr -d '<>' | sort -u
}
for package in agent client; do
  deb=$dist/ostrel-${package}_${version}_$arch.deb
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "ostrel-$package Depends: $depends"
  for need in libssl3 libavahi-client3 libc6; do
    grep -qE "(^|, )$need( |,|$)" <<<"$depends" || fail "ostrel-$package does not depend on $need"
  done
done
grep -q 'libqt6widgets6' <<<"$(dpkg-deb -f "$agent_deb" Depends)" || fail "the agent does not depend on Qt"
closure "$agent_deb" | grep -q '^libqt6core6' || fail "the closure of the agent's dependencies misses Qt"
qt=$(closure "$client_deb" | grep -iE '^(libqt|qt6)' || true)
[ -z "$qt" ] || fail "installing ostrel-client pulls in Qt: $(tr '\n' ' ' <<<"$qt")"

echo "-- AppStream and the desktop entry"
appstreamcli validate --no-net "$work"/agent/usr/share/metainfo/*.xml "$work"/client/usr/share/metainfo/*.xml \
  || fail "appstreamcli validate"
desktop-file-validate "$work/agent/usr/share/applications/invalid.ostrel.agent.desktop" || fail "desktop-file-validate"
grep -q '<launchable type="desktop-id">invalid.ostrel.agent.desktop</launchable>' \
  "$work/agent/usr/share/metainfo/invalid.ostrel.agent.metainfo.xml" || fail "the metainfo names another desktop entry"

echo "-- installed into an empty root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The empty root has none of the dependencies; this machine's libraries
# serve. The maintainer scripts run outside it with DPKG_ROOT set, which
# debhelper's snippets take as "nothing to do".
dpkg --root="$root" --force-depends,script-chrootless --log=/dev/null -i "$agent_deb" "$client_deb" >"$work/dpkg.out" 2>&1 \
  || { cat "$work/dpkg.out"; fail "dpkg -i"; }
for package in ostrel-agent ostrel-client; do
  dpkg --root="$root" -s "$package" | grep -qx "Status: install ok installed" || fail "$package is not installed"
done

echo "-- the installed programs at work"
ip netns add "$netns"
ip netns exec "$netns" ip link set lo up
# nsenter rather than "ip netns exec", which would mount a /sys without the
# control groups that the user manager needs.
nsenter --net="/run/netns/$netns" unshare -m bash "$here/installed-test.sh" "$root" "$work" || fail "installed-test.sh"
echo "PASS"
