#!/usr/bin/env bash
# Builds OpenSSL's two Windows DLLs (libcrypto-3-x64.dll, libssl-3-x64.dll)
# from Debian's openssl source package with the MinGW-w64 cross compiler, and
# keeps them in a cache folder outside every build tree, so that a machine
# builds them once per OpenSSL version. OpenSSL's licence (LICENSE.txt) is kept
# beside them, for the packages that ship the DLLs. Prints that folder as its only line on
# standard output; everything else goes to standard error.
#
# The version is the newest openssl source package that apt knows and can
# fetch; 3.0.x keeps its ABI, so the DLLs fit the prototypes
# of the installed libssl-dev headers. A stable link, openssl-mingw, points at
# the folder of the newest build; the CMake default (cmake/OpenSsl.cmake)
# names that link.
#
# Needs root the first time (a deb-src entry, apt-get update, dpkg-dev).
# OSTREL_OPENSSL_CACHE overrides the cache root (default /var/cache/ostrel).
set -euo pipefail

cache_root=${OSTREL_OPENSSL_CACHE:-/var/cache/ostrel}
dlls=(libcrypto-3-x64.dll libssl-3-x64.dll)
kept=("${dlls[@]}" LICENSE.txt)

say() { echo "build-openssl-mingw: $*" >&2; }

# apt-get source needs a deb-src entry. Mirror the deb entries of Debian's own
# sources file (same mirrors, suites, components, keys) as deb-src, once.
src_list=/etc/apt/sources.list.d/ostrel-src.sources
deb_list=/etc/apt/sources.list.d/debian.sources
want_src=$(sed -E 's/^Types:[[:space:]]*deb$/Types: deb-src/' "$deb_list")
lists_fresh=0
if [ ! -f "$src_list" ] || [ "$(cat "$src_list")" != "$want_src" ]; then
  say "adding the deb-src entry $src_list"
  printf '%s\n' "$want_src" >"$src_list"
  apt-get update -qq >&2
  lists_fresh=1
fi

# The openssl source versions apt knows, newest first.
source_versions() {
  apt-cache showsrc --only-source openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -u -r -V
}
versions=$(source_versions)
if [ -z "$versions" ] && [ "$lists_fresh" -eq 0 ]; then
  apt-get update -qq >&2
  lists_fresh=1
  versions=$(source_versions)
fi
[ -n "$versions" ] || { say "apt knows no openssl source package"; exit 1; }

have_all() {
  local f
  for f in "${kept[@]}"; do [ -s "$1/$f" ] || return 1; done
}
link_latest() { ln -sfn "$(basename "$1")" "$cache_root/openssl-mingw"; }
for v in $versions; do
  if have_all "$cache_root/openssl-mingw-$v"; then
    link_latest "$cache_root/openssl-mingw-$v"
    echo "$cache_root/openssl-mingw-$v"
    exit 0
  fi
done

need=()
for p in dpkg-dev mingw-w64 make perl; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  [ "$lists_fresh" -eq 1 ] || apt-get update -qq >&2
  lists_fresh=1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

work=$(mktemp -d /tmp/ostrel-openssl.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
# A mirror may list a version whose files it no longer serves (the security
# archive moves on): take the newest one that downloads.
version=
for v in $versions; do
  say "fetching the openssl $v source package"
  if apt-get source -qq "openssl=$v" >&2; then version=$v; break; fi
  rm -rf "${work:?}"/*
done
[ -n "$version" ] || { say "no openssl source package could be fetched"; exit 1; }
cache="$cache_root/openssl-mingw-$version"
srcdir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
[ -n "$srcdir" ] || { say "apt-get source left no source folder"; exit 1; }

cd "$srcdir"
say "configuring for mingw64 in $srcdir"
./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-asm no-tests shared >&2
say "building the libraries (a few minutes)"
make -j"$(nproc)" build_libs >&2

for f in "${kept[@]}"; do
  [ -s "$f" ] || { say "the build did not produce $f"; exit 1; }
done

# Fill a fresh folder and move it into place, so that a reader never sees one
# DLL without the other (or without the licence).
mkdir -p "$cache_root"
stage=$(mktemp -d "$cache_root/.openssl-mingw.XXXXXX")
cp "${kept[@]}" "$stage/"
chmod 755 "$stage"
rm -rf "$cache"
mv "$stage" "$cache"
link_latest "$cache"
say "cached in $cache"
echo "$cache"
