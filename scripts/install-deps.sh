#!/usr/bin/env bash
# Installs every package the build and the tests need, from Debian's
# repositories. Idempotent: packages already present are not touched, and the
# package lists are refreshed only when something is missing.
set -euo pipefail

packages=(
  # the Linux build
  cmake ninja-build g++ pkg-config
  # GoogleTest sources (built by each build with its own compiler), JSON reader
  googletest rapidjson-dev
  # OpenSSL 3: headers for the prototypes of the functions bound at run time,
  # the libraries themselves, and the command-line tool as an independent peer
  libssl-dev libssl3 openssl
  # the fuzzer and its sanitizer runtimes
  clang libclang-rt-14-dev
  # the Windows build and its test runner; the window program's icon
  # (rendered from the SVG, packed by icotool); for its GUI tests an X server
  # of their own, the fonts Wine draws window frames with, and locale sources
  # for the German runs
  mingw-w64 g++-mingw-w64-x86-64-posix wine64 librsvg2-bin icoutils xvfb fonts-wine locales
  # the test network: namespaces, routers that stay silent or refuse, names
  iproute2 iptables dnsmasq-base python3
  # DNS-SD: Avahi's client headers for the prototypes of the functions bound
  # at run time; the daemon, a private bus and the browser for the tests
  libavahi-client-dev avahi-daemon avahi-utils dbus-daemon
  # the Linux desktop agent: Qt 6 Widgets (and QtTest), its icons rendered
  # from the SVG; for its tests an X server of their own, a tray host, and
  # python-xlib to drive them; the accessibility bus and its Python client
  # to read the window as a screen reader does
  qt6-base-dev librsvg2-bin xvfb trayer python3-xlib at-spi2-core python3-pyatspi
  # the fonts that tests measuring text see, through a fontconfig
  # configuration of their own (tests/support/fonts.conf.in)
  fonts-dejavu-core
  # the IEEE's lists of network card makers, for the client's ARP table
  ieee-data
  # the packages (scripts/release.sh): manual pages, the Debian package and
  # its check, the Windows installer and zip
  scdoc binutils dpkg-dev lintian nsis zip
  # Authenticode signing of the Windows programs and installer
  osslsigncode
  # reference tools for the measurement benchmarks
  traceroute iputils-tracepath mtr-tiny arp-scan fping nmap iputils-ping
)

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
