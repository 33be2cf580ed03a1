#!/usr/bin/env bash
# Sets up and runs every test: the Linux build, the Linux desktop agent on a
# display of its own, the sanitizer builds (ASan+UBSan, TSan), the request
# fuzzer for a bounded time, the Windows build under Wine, and the packages
# that scripts/release.sh makes (the Debian ones from a build of their own).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"

"$root/scripts/install-deps.sh"

summary=()
passed=0
failed=0
# run_ctest NAME DIR [ctest options...]: runs and tallies one ctest run.
run_ctest() {
  local name=$1 dir=$2; shift 2
  local log="$root/build/$dir/ctest-$name.log" rc=0
  (cd "$root/build/$dir" && ctest --output-on-failure -j"$(nproc)" "$@") 2>&1 | tee "$log" || rc=$?
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  local total fail
  total=$(sed -nE 's/.* out of ([0-9]+).*/\1/p' <<<"$line")
  fail=$(sed -nE 's/.*, ([0-9]+) tests failed.*/\1/p' <<<"$line")
  if [ -z "$total" ] || [ "$total" -eq 0 ]; then
    summary+=("$name: no tests ran")
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + total - fail))
  failed=$((failed + fail))
  [ "$rc" -eq 0 ] || [ "$fail" -gt 0 ] || failed=$((failed + 1))
  summary+=("$name: $((total - fail)) of $total passed")
}
# run_check NAME COMMAND...: runs and tallies one test program.
run_check() {
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1))
    summary+=("$name: passed")
  else
    failed=$((failed + 1))
    summary+=("$name: FAILED")
  fi
}

# windows_packages_test CERT: the zip and the installer that release.sh
# signed with CERT, taken apart and installed under Wine.
windows_packages_test() {
  local cert=$1 name="$root/dist/ostrel-agent-$version"
  run_check zip python3 "$root/tests/packaging/zip-test.py" "$name-win64.zip" "$root" --cert "$cert"
  run_check installer python3 "$root/tests/packaging/installer-wine-test.py" "$name-setup.exe" \
    "$root/build/linux/tools/ostrel-client" "$version" "$root/build/win/tests/secure/ostrel-config-marker.dll" \
    --cert "$cert"
}

# Our own builds stop on every warning; users' and packagers' builds do not.
strict=-DOSTREL_WERROR=ON

echo "== Linux build"
configure_and_build linux $strict
run_ctest linux linux -LE desktop

echo "== Linux desktop agent (Qt) on Xvfb"
run_ctest desktop linux -L desktop

# The sanitizer builds run the integration tests too (network namespaces,
# the DNS-SD fixture, the measurements end to end): about a minute each.
echo "== ASan+UBSan build"
configure_and_build asan $strict -DOSTREL_SANITIZE="address;undefined" -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest asan asan -L 'unit|integration'

echo "== TSan build"
configure_and_build tsan $strict -DOSTREL_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1 run_ctest tsan tsan -L 'unit|integration'

echo "== Fuzzers"
CC=clang CXX=clang++ configure_and_build fuzz $strict -DOSTREL_FUZZ=ON -DOSTREL_SANITIZE="address;undefined" \
  -- fuzz_request fuzz_icmp fuzz_neighbor
"$root/scripts/fuzz.sh" "${OSTREL_FUZZ_SECONDS:-60}" && summary+=("fuzz: clean") \
  || { summary+=("fuzz: FAILED"); failed=$((failed + 1)); }

echo "== Windows build under Wine"
dll_dir=$("$root/scripts/build-openssl-mingw.sh")
configure_and_build win $strict -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DOSTREL_OPENSSL_DLL_DIR="$dll_dir" \
  -DOSTREL_NATIVE_CLIENT="$root/build/linux/tools/ostrel-client"
export WINEPREFIX="$root/build/win/wineprefix"
wine_prefix_ready "$WINEPREFIX"
# One persistent server for all loopback tests: each Wine process then starts
# in milliseconds instead of seconds.
wine_server_up "$WINEPREFIX"
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
run_ctest windows win
/usr/lib/wine/wineserver -k 2>/dev/null || true
unset WINEPREFIX

echo "== Packages"
# release.sh builds the Debian packages with dpkg-buildpackage (a build of
# their own with Debian's flags and warnings as errors, which takes the place
# of a separate Release build; its unit tests run as an ordinary user without
# network), builds the Windows release programs (build/win-release) and signs
# them with a throw-away certificate; then each package is taken apart and
# installed as a user would.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/linux/CMakeCache.txt")

# The Debian packages: lintian, hardening, contents, the user unit at work.
debian_packages_test() {
  local deb_version
  deb_version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
  run_check deb bash "$root/tests/packaging/deb-test.sh" \
    "$root/dist/ostrel-agent_${deb_version}_$(dpkg --print-architecture).changes"
}

signing=$(mktemp -d /tmp/ostrel-signing.XXXXXX)
bash "$root/tests/packaging/test-certificate.sh" "$signing"
if OSTREL_DEB_WERROR=1 OSTREL_SIGN_CERT="$signing/cert.pem" OSTREL_SIGN_KEY="$signing/key.pem" \
  OSTREL_ALLOW_OLDER_OPENSSL=1 "$root/scripts/release.sh"; then
  debian_packages_test
  windows_packages_test "$signing/cert.pem"
else
  summary+=("packages: release.sh FAILED")
  failed=$((failed + 1))
fi
rm -rf "$signing"

echo
printf '%s\n' "${summary[@]}"
echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
