#!/usr/bin/env bash
# Sets up and builds the agent. (The runnable agent comes with the server;
# until then this builds both targets and says what it built.)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$root/scripts/install-deps.sh"
configure_and_build linux
dll_dir=$("$root/scripts/build-openssl-mingw.sh")
configure_and_build win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DOSTREL_OPENSSL_DLL_DIR="$dll_dir"
echo
echo "Built:"
find "$root/build/linux" "$root/build/win" -maxdepth 4 -type f \( -name 'ostrel*' -o -name '*.exe' -o -name 'lib*.a' \) \
  -not -path '*/googletest/*' -not -path '*/wineprefix/*' | sed "s|$root/||" | sort
