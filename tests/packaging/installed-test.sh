#!/usr/bin/env bash
# The installed packages at work, run by deb-test.sh inside its network
# namespace (only loopback) as root. Their files, installed into ROOT, are
# laid over this machine's /usr in a mount namespace of this script's own, so
# that the programs run as if installed here.
#
# The agent runs as its systemd user unit: under a user manager of the test's
# own, enabled and started as a user would ("systemctl --user enable --now"),
# it pairs with the installed client, comes back after a crash, and stops
# cleanly (SIGTERM, exit status 0). Where no user manager can start, the
# unit passes "systemd-analyze verify" and its ExecStart line, run as it
# stands, does the same. The client runs where no Qt library can be loaded.
# The pairing code is never printed.
#
# Usage: installed-test.sh ROOT WORK
set -euo pipefail
root=$1 work=$2
fail() { echo "FAIL: $*"; exit 1; }

mount --make-rprivate /
mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr
# A /run of its own: the user manager looks there for a booted systemd.
mount -t tmpfs tmpfs /run
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/home/.config LANG=C
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent
unset DISPLAY WAYLAND_DISPLAY
unit=/usr/lib/systemd/user/ostrel-agent.service
out=$work/agent.out

# ready: waits until the agent has printed Status: ready COUNT times.
ready() {
  local count=$1
  for _ in $(seq 150); do
    [ "$(grep -c '^Status: ready' "$out" 2>/dev/null)" -ge "$count" ] && return 0
    sleep 0.1
  done
  cat "$out"
  fail "the agent did not get ready"
}

# pair: the installed client says hello to the agent, from a mount namespace
# where every Qt library is an empty file.
pair() {
  local code
  code=$(sed -n 's/^Pairing: //p' "$out" | tail -n 1)
  OSTREL_CODE="$code" unshare -m --propagation private bash -c '
    for lib in /usr/lib/*/libQt6*.so.*; do [ -L "$lib" ] || mount --bind /dev/null "$lib"; done
    exec ostrel-client 127.0.0.1 hello' >"$work/hello.out" 2>&1 || { cat "$work/hello.out"; fail "the client could not pair"; }
}

echo "-- systemd-analyze verify"
systemd-analyze --user verify "$unit" || fail "systemd-analyze verify"

echo "-- the client needs no Qt"
unshare -m --propagation private bash -c '
  for lib in /usr/lib/*/libQt6*.so.*; do [ -L "$lib" ] || mount --bind /dev/null "$lib"; done
  ostrel-client --version && ! ostrel-agent --version' >"$work/noqt.out" 2>&1 \
  || { cat "$work/noqt.out"; fail "with Qt out of reach, the client did not run or the agent did"; }

# The user manager: systemd --user, with a /run that says systemd runs.
mkdir -p /run/systemd/system
/lib/systemd/systemd --user >"$work/manager.log" 2>&1 &
manager=$!
state=
for _ in $(seq 100); do
  state=$(systemctl --user is-system-running 2>/dev/null || true)
  [ "$state" = running ] || [ "$state" = degraded ] && break
  kill -0 "$manager" 2>/dev/null || break
  sleep 0.1
done

if [ "$state" = running ] || [ "$state" = degraded ]; then
  echo "-- under a user manager"
  # The manager has no journal here: the agent's output goes to a file.
  mkdir -p "$XDG_CONFIG_HOME/systemd/user/ostrel-agent.service.d"
  printf '[Service]\nStandardOutput=append:%s\nStandardError=inherit\n' "$out" \
    >"$XDG_CONFIG_HOME/systemd/user/ostrel-agent.service.d/output.conf"
  systemctl --user daemon-reload
  systemctl --user enable --now ostrel-agent >/dev/null 2>&1 || fail "systemctl --user enable --now"
  [ -L "$XDG_CONFIG_HOME/systemd/user/default.target.wants/ostrel-agent.service" ] || fail "not enabled"
  ready 1
  pair
  first=$(systemctl --user show -P MainPID ostrel-agent)
  kill -KILL "$first"
  for _ in $(seq 100); do
    [ "$(systemctl --user show -P NRestarts ostrel-agent)" -ge 1 ] && break
    sleep 0.1
  done
  [ "$(systemctl --user show -P NRestarts ostrel-agent)" -ge 1 ] || fail "no restart after a crash"
  ready 2
  pair
  systemctl --user stop ostrel-agent
  result=$(systemctl --user show -P Result ostrel-agent)
  status=$(systemctl --user show -P ExecMainStatus ostrel-agent)
  [ "$result" = success ] && [ "$status" = 0 ] || fail "stopped with result $result, status $status"
  systemctl --user disable ostrel-agent >/dev/null 2>&1
  systemctl --user exit 2>/dev/null || kill "$manager"
  wait "$manager" || true
else
  echo "-- no user manager ($state): the unit's ExecStart line"
  kill "$manager" 2>/dev/null || true
  wait "$manager" 2>/dev/null || true
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  # shellcheck disable=SC2086 # the line is split as systemd splits it
  $exec_start </dev/null >"$out" 2>&1 &
  agent=$!
  ready 1
  pair
  kill -TERM "$agent"
  wait "$agent" || fail "the agent ended with $? on SIGTERM"
fi
echo "PASS"
