#!/usr/bin/env bash
# The Debian package as a user gets it: lintian finds no error in it; it has
# no maintainer scripts and no sysctl setting, so installing it leaves the
# machine's ping policy alone; its Depends name the libraries that the
# programs load at run time as well as those they link; it installs into an
# empty root; and there the installed terminal agent pairs with the installed
# ostrel-client, on loopback in a network namespace of its own (needs root).
# The pairing code is never printed.
#
# Usage: deb-test.sh DEB
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d /tmp/ostrel-deb-test.XXXXXX)
netns=ostrel-deb-$$
cleanup() {
  ip netns pids "$netns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$netns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "-- lintian"
# Its report (warnings included) goes to the log; only errors fail.
report=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1) || { echo "$report"; fail "lintian reports errors"; }
grep -v "root privileges" <<<"$report" || true

echo "-- contents"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libssl3 libavahi-client3 libqt6widgets6 libc6; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package"
done
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || fail "control files other than control and md5sums: $control"
files=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
! grep -q sysctl <<<"$files" || fail "the package ships a sysctl setting"
for f in usr/bin/ostrel-agent usr/bin/ostrel-client usr/share/man/man1/ostrel-agent.1.gz \
  usr/share/man/man1/ostrel-client.1.gz usr/share/applications/ostrel-agent.desktop \
  usr/share/icons/hicolor/48x48/apps/ostrel-agent.png usr/share/icons/hicolor/scalable/apps/ostrel-agent.svg \
  usr/share/doc/ostrel-agent/copyright; do
  grep -qx "\./$f" <<<"$files" || fail "$f is not in the package"
done

echo "-- installed into an empty root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
# The empty root has none of the dependencies; this machine's libraries serve.
dpkg --root="$root" --force-depends --log=/dev/null -i "$deb" >/dev/null 2>&1 || fail "dpkg -i"
dpkg --root="$root" -s ostrel-agent | grep -qx "Status: install ok installed" || fail "not installed"
"$root/usr/bin/ostrel-client" --help | grep -q "^usage: ostrel-client" || fail "ostrel-client --help"

echo "-- the installed agent pairs with the installed client"
ip netns add "$netns"
ip netns exec "$netns" ip link set lo up
mkdir -p "$work/home"
# run [NAME=VALUE...] PROGRAM ARGS...: in the namespace, with a home of its own.
run() {
  ip netns exec "$netns" env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C \
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent "$@"
}
run "$root/usr/bin/ostrel-agent" --terminal </dev/null >"$work/agent.out" 2>&1 &
agent_pid=$!
for _ in $(seq 150); do
  grep -q "^Status: ready" "$work/agent.out" && break
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "^Status: ready" "$work/agent.out" || { cat "$work/agent.out"; fail "the agent did not get ready"; }
code=$(sed -n 's/^Pairing: //p' "$work/agent.out")
run OSTREL_CODE="$code" "$root/usr/bin/ostrel-client" 127.0.0.1 hello >"$work/hello.out" 2>&1 \
  || { cat "$work/hello.out"; fail "the client could not pair"; }
run "$root/usr/bin/ostrel-agent" --quit || fail "--quit"
wait "$agent_pid" || fail "the agent ended with $?"
echo "PASS"
