#!/usr/bin/env bash
# ostrel-client where the system has no DNS-SD: discover and an instance name
# both say so and end with 2.
#
# Usage: no-dnssd-test.sh COMMAND... (the client, with whatever runs it)
set -euo pipefail
fail() { echo "FAIL: $*"; exit 1; }

status=0
err=$("$@" discover 2>&1 >/dev/null) || status=$?
[ "$status" -eq 2 ] || fail "discover exited $status: $err"
grep -q "^ostrel-client: no DNS-SD on this system: " <<<"$err" || fail "discover said: $err"

status=0
err=$("$@" -c 2345-6789-ABCD office-pc._ostrelagent._tcp.local hello 2>&1 >/dev/null) || status=$?
[ "$status" -eq 2 ] || fail "hello by instance exited $status: $err"
grep -q "^ostrel-client: no DNS-SD to look for the agent office-pc: " <<<"$err" || fail "hello said: $err"

echo "no DNS-SD: passed"
