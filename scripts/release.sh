#!/usr/bin/env bash
# Builds the packages into dist/, named with the version of the CMake project:
#   ostrel-agent-<version>-setup.exe   the Windows installer (per user, NSIS)
#   ostrel-agent-<version>-win64.zip   the Windows programs for people who do not install
#   ostrel-agent-<version>-win64-debug.zip  their debug information
#   ostrel-agent_<version>_<arch>.deb  the Debian package of the Linux agent and ostrel-client
# The Debian package comes from build/release (where scripts/test.sh has built
# it already, only the packing is left to do); the Windows packages from
# scripts/release-windows.sh (its own build, build/win-release; signing).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"

"$root/scripts/install-deps.sh"

echo "== Release builds"
configure_and_build release -DCMAKE_BUILD_TYPE=Release -- ostrel-agent ostrel-client man

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/release/CMakeCache.txt")
[ -n "$version" ] || { echo "release: no project version in build/release" >&2; exit 1; }
dist="$root/dist"
mkdir -p "$dist"
work=$(mktemp -d /tmp/ostrel-release.XXXXXX)
trap 'rm -rf "$work"' EXIT

# ---- Debian package ----

# deb_depends BINARY...: the packages the programs need, as a Depends value.
# The libraries they link come from dpkg-shlibdeps; those they load at run
# time (OpenSSL, Avahi) are the sonames written in the binaries that are not
# linked, each mapped to the package that installs it here.
deb_depends() {
  local shlibs=$work/shlibs
  mkdir -p "$shlibs/debian"
  : >"$shlibs/debian/control"
  local depends
  depends=$(cd "$shlibs" && dpkg-shlibdeps -O "$@" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  local linked loaded soname path owner package dep
  linked=$(objdump -p "$@" | awk '$1 == "NEEDED" { print $2 }' | sort -u)
  loaded=$(strings -a "$@" | grep -E '^lib[A-Za-z0-9_+-]+(\.[A-Za-z0-9_+-]+)*\.so\.[0-9]+$' | sort -u |
    comm -23 - <(echo "$linked"))
  for soname in $loaded; do
    path=$(ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64/ { print $NF; exit }')
    [ -n "$path" ] || { echo "release: $soname, which the programs load, is not installed" >&2; return 1; }
    owner=
    for p in "$path" "$(readlink -f "$path")" "/usr$path"; do
      owner=$(dpkg-query -S "$p" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$owner" ] && break
    done
    [ -n "$owner" ] || { echo "release: no package installs $path" >&2; return 1; }
    package=${owner%%:*}
    # Named already (OpenSSL's libssl3 holds the linked libcrypto too).
    awk -v p="$package" 'BEGIN { RS = ", " } $1 == p { found = 1 } END { exit !found }' <<<"$depends" && continue
    # The package's own shlibs entry gives the lowest version that fits.
    dep=$(awk -v n="${soname%.so.*}" -v v="${soname##*.so.}" '$1 == n && $2 == v { $1 = $2 = ""; sub(/^ +/, ""); print; exit }' \
      /var/lib/dpkg/info/"$package"{,:*}.shlibs 2>/dev/null || true)
    depends+=", ${dep:-$package}"
  done
  echo "$depends"
}

make_deb() {
  local stage=$work/deb arch
  arch=$(dpkg --print-architecture)
  mkdir -p "$stage/DEBIAN"
  DESTDIR="$stage" cmake --install "$root/build/release" --prefix /usr --strip >/dev/null
  gzip -9n "$stage"/usr/share/man/man1/*.1
  local doc=$stage/usr/share/doc/ostrel-agent
  install -d "$doc"
  install -m 644 "$root/packaging/debian/copyright" "$doc/copyright"
  gzip -9n <"$root/packaging/debian/changelog" >"$doc/changelog.gz"
  chmod 644 "$doc/changelog.gz"
  local logged
  logged=$(sed -nE '1s/^ostrel-agent \(([^)]+)\).*/\1/p' "$root/packaging/debian/changelog")
  [ "$logged" = "$version" ] || {
    echo "release: packaging/debian/changelog is at $logged, the project at $version" >&2
    return 1
  }

  local depends size
  depends=$(deb_depends "$stage/usr/bin/ostrel-agent" "$stage/usr/bin/ostrel-client")
  size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
  sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@SIZE@|$size|" -e "s|@DEPENDS@|$depends|" \
    "$root/packaging/debian/control.in" >"$stage/DEBIAN/control"
  (cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
  chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
  chmod 755 "$stage" "$stage/DEBIAN"
  local deb="$dist/ostrel-agent_${version}_${arch}.deb"
  dpkg-deb --root-owner-group --build "$stage" "$deb" >/dev/null
  echo "$deb"
}

# ---- Windows ----

make_windows() {
  "$root/scripts/release-windows.sh" "$dist"
}

echo "== Packages"
make_deb
make_windows
