#!/usr/bin/env bash
# Installs the packages the build and the tests need (or, with "run", only
# what building and running the Linux agent needs), from Debian's
# repositories. Idempotent: packages already present are not touched, and the
# package lists are refreshed only when something is missing.
set -euo pipefail

# What building and running the Linux agent needs (scripts/run.sh).
run_packages=(
  # the Linux build
  cmake ninja-build g++ pkg-config
  # GoogleTest sources (the build configures its tests too), JSON reader
  googletest rapidjson-dev
  # OpenSSL 3: headers for the prototypes of the functions bound at run
  # time, and the libraries themselves
  libssl-dev libssl3
  # DNS-SD: Avahi's client headers for the prototypes of the functions bound
  # at run time
  libavahi-client-dev
  # the Linux desktop agent: Qt 6 Widgets, its icons rendered from the SVG
  qt6-base-dev librsvg2-bin
)

# What the tests and the packages need besides (scripts/test.sh,
# scripts/release.sh).
test_packages=(
  # OpenSSL's command-line tool as an independent peer
  openssl
  # the fuzzer and its sanitizer runtimes
  clang libclang-rt-14-dev
  # the Windows build and its test runner; the window program's icon
  # (rendered from the SVG, packed by icotool); for its GUI tests an X server
  # of their own, the fonts Wine draws window frames with, and locale sources
  # for the German runs
  mingw-w64 g++-mingw-w64-x86-64-posix wine64 icoutils xvfb fonts-wine locales
  # the test network: namespaces, routers that stay silent or refuse, names
  iproute2 iptables dnsmasq-base python3
  # DNS-SD: the daemon, a private bus and the browser for the tests
  avahi-daemon avahi-utils dbus-daemon
  # the desktop agent's tests: an X server of their own, a tray host,
  # python-xlib to drive them, the accessibility bus and its Python client to
  # read the window as a screen reader does, the fonts that tests which
  # measure text see (tests/support/fonts.conf.in)
  xvfb trayer python3-xlib at-spi2-core python3-pyatspi fonts-dejavu-core
  # the IEEE's lists of network card makers, for the client's ARP table
  ieee-data
  # the packages (scripts/release.sh): manual pages, the Debian packages
  # (debhelper) and their checks (lintian, hardening-check from devscripts,
  # appstreamcli, systemd-analyze, desktop-file-validate), the Windows
  # installer and zip
  scdoc binutils dpkg-dev debhelper devscripts lintian appstream systemd desktop-file-utils nsis zip
  # Authenticode signing of the Windows programs and installer
  osslsigncode
  # reference tools for the measurement benchmarks
  traceroute iputils-tracepath mtr-tiny arp-scan fping nmap iputils-ping
)

# Usage: install-deps.sh [run]   (run: only what scripts/run.sh needs)
packages=("${run_packages[@]}")
[ "${1:-}" = run ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  # Packages must not start their services (avahi-daemon would announce on
  # the machine's own network): the tests start their own, in namespaces.
  guard=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    guard=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' >"$guard"
    chmod +x "$guard"
  fi
  trap '[ -n "$guard" ] && rm -f "$guard"' EXIT
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
