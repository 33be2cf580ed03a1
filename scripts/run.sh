#!/usr/bin/env bash
# Sets up, builds and starts the Linux agent. From a desktop it opens its
# window and tray icon; elsewhere (or with --terminal) it runs in this
# terminal, prints its pairing code and its addresses and takes typed
# commands. Ctrl-C stops it either way. It installs only what the build and
# the agent need; scripts/test.sh installs the rest.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$root/scripts/install-deps.sh" run
configure_and_build linux -- ostrel-agent ostrel-client >/dev/null
exec "$root/build/linux/shell/ostrel-agent" "$@"
