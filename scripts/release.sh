#!/usr/bin/env bash
# Builds the packages into dist/:
#   ostrel-agent-<version>-setup.exe   the Windows installer (per user, NSIS)
#   ostrel-agent-<version>-win64.zip   the Windows programs for people who do not install
#   ostrel-agent-<version>-win64-debug.zip  their debug information
#   ostrel-agent_<version>_<arch>.deb, ostrel-client_<version>_<arch>.deb and
#   their -dbgsym packages, with the source package, .buildinfo and .changes:
#   the Debian packages
# The Debian packages come from scripts/release-debian.sh (dpkg-buildpackage
# in a clean copy of the sources, under debian/changelog's version); the
# Windows packages from scripts/release-windows.sh (its own build,
# build/win-release; signing).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"

"$root/scripts/install-deps.sh"

echo "== Packages"
"$root/scripts/release-debian.sh" "$root/dist"
"$root/scripts/release-windows.sh" "$root/dist"
