#!/usr/bin/env bash
# Sets up, builds and starts the Linux agent in this terminal. It prints its
# pairing code and its addresses, and takes typed commands; Ctrl-C stops it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$root/scripts/install-deps.sh"
configure_and_build linux -- ostrel-agent ostrel-client >/dev/null
exec "$root/build/linux/shell/ostrel-agent" "$@"
