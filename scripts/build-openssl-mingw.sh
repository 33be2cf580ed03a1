#!/usr/bin/env bash
# Builds OpenSSL's two Windows DLLs (libcrypto-3-x64.dll, libssl-3-x64.dll)
# from Debian's openssl source package with the MinGW-w64 cross compiler, and
# keeps them in a cache folder outside every build tree, so that a machine
# builds them once per OpenSSL version and build recipe. Beside them,
# BUILD-INFO: the versions, the recipe and the compiled-in folders, for the
# packages that ship the DLLs. Prints that folder as its only line on
# standard output; everything else goes to standard error.
#
# Usage: build-openssl-mingw.sh [--require-newest]
#
# The version is the newest openssl source package that apt lists. A mirror
# may list a version whose files it no longer serves (the security archive
# moves on); the script then falls back to the newest one it can have, says
# so in a banner, and with --require-newest refuses instead (exit 3).
# 3.0.x keeps its ABI, so the DLLs fit the prototypes of the installed
# libssl-dev headers.
#
# The recipe:
# - assembly on: the mingw64 target's perlasm output is GNU as syntax, which
#   the cross gcc assembles (no NASM); AES-NI, CLMUL (GHASH) and friends are
#   picked at run time;
# - compiled-in paths (OPENSSLDIR, ENGINESDIR, MODULESDIR) are those of
#   OpenSSL's own Windows builds, under C:\Program Files, which only an
#   administrator can create. Without them the MinGW target compiles in
#   /usr/local/..., which Windows reads as \usr\local on the current drive:
#   a folder any user may create. (The agent loads no configuration file in
#   any case; this keeps the DLLs safe for any other use too.)
# - reproducible: no PE timestamps, the build date from the source
#   package's changelog.
# The cache folder's name carries the version and a tag of the recipe
# (openssl-mingw-<version>-<tag>), so builds of other recipes never mix. A
# stable link, openssl-mingw, points at the folder this script last handed
# out; the CMake default (cmake/OpenSsl.cmake) names that link.
#
# Needs root the first time (a deb-src entry, apt-get update, dpkg-dev).
# OSTREL_OPENSSL_CACHE overrides the cache root (default /var/cache/ostrel);
# OSTREL_OPENSSL_NO_ASM=1 builds without assembly (a recipe of its own).
set -euo pipefail

require_newest=0
case "${1:-}" in
  --require-newest) require_newest=1 ;;
  "") ;;
  *) echo "usage: $0 [--require-newest]" >&2; exit 2 ;;
esac

cache_root=${OSTREL_OPENSSL_CACHE:-/var/cache/ostrel}
dlls=(libcrypto-3-x64.dll libssl-3-x64.dll)
kept=("${dlls[@]}" BUILD-INFO)

# The recipe. Its text names the cache folder: change anything here and the
# next run builds afresh into a folder of its own.
configure_args=(mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-tests shared -Wl,--no-insert-timestamp)
# For bench/tls-bench.sh only: the C implementations, to compare against.
[ "${OSTREL_OPENSSL_NO_ASM:-0}" = 1 ] && configure_args+=(no-asm)
openssldir="C:/Program Files/Common Files/SSL"
make_vars=(
  "OPENSSLDIR=$openssldir"
  "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3"
  "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules"
)
recipe="configure: ${configure_args[*]}
make: ${make_vars[*]}"
tag=$(printf '%s\n' "$recipe" | sha256sum | cut -c1-10)

say() { echo "build-openssl-mingw: $*" >&2; }
banner() {
  local line
  echo >&2
  echo "build-openssl-mingw: ********************************************************" >&2
  for line in "$@"; do echo "build-openssl-mingw: * $line" >&2; done
  echo "build-openssl-mingw: ********************************************************" >&2
  echo >&2
}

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
newest=$(head -n 1 <<<"$versions")

folder_of() { echo "$cache_root/openssl-mingw-$1-$tag"; }
have_all() {
  local f
  for f in "${kept[@]}"; do [ -s "$1/$f" ] || return 1; done
}
# Points the stable link at a complete folder by renaming a new link over
# it, so that a reader never finds the link missing or half made.
link_latest() {
  local next="$cache_root/.openssl-mingw.link.$$"
  ln -sfn "$(basename "$1")" "$next"
  mv -fT "$next" "$cache_root/openssl-mingw"
}
# hand_out FOLDER VERSION: the end of every successful run.
hand_out() {
  if [ "$2" != "$newest" ]; then
    banner "OpenSSL $2 is used, but apt lists $newest, which could not be" \
      "fetched (the mirror lists a version it does not serve). The DLLs may" \
      "lack that version's fixes."
  fi
  link_latest "$1"
  echo "$1"
}

work=$(mktemp -d /tmp/ostrel-openssl.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Newest first: a cached build of a version, or else its source. An older
# version is taken only when a newer one can be had neither way.
version=
for v in $versions; do
  if [ "$v" != "$newest" ] && [ "$require_newest" -eq 1 ]; then
    banner "apt lists openssl $newest, but its source could not be fetched." \
      "Refusing an older OpenSSL (--require-newest)."
    exit 3
  fi
  if have_all "$(folder_of "$v")"; then
    version=$v
    break
  fi
  say "fetching the openssl $v source package"
  if (cd "$work" && apt-get source -qq "openssl=$v" >&2); then
    version=$v
    break
  fi
  rm -rf "${work:?}"/*
done
[ -n "$version" ] || { say "no openssl source package could be fetched"; exit 1; }
cache=$(folder_of "$version")
if have_all "$cache"; then
  hand_out "$cache" "$version"
  exit 0
fi

need=()
for p in dpkg-dev mingw-w64 make perl; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  [ "$lists_fresh" -eq 1 ] || apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

srcdir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
[ -n "$srcdir" ] || { say "apt-get source left no source folder"; exit 1; }
cd "$srcdir"
# The build date that OpenSSL compiles in is the source package's.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
export SOURCE_DATE_EPOCH
say "configuring for mingw64 in $srcdir"
./Configure "${configure_args[@]}" >&2
say "building the libraries (a few minutes)"
make -j"$(nproc)" "${make_vars[@]}" build_libs >&2

for f in "${dlls[@]}"; do
  [ -s "$f" ] || { say "the build did not produce $f"; exit 1; }
done
# The compiled-in paths, read back out of the DLL: OpenSSL prints each as
# NAME: "VALUE".
compiled_in() { strings -a libcrypto-3-x64.dll | sed -n "s/^$1: \"\\(.*\\)\"\$/\\1/p"; }
for name in OPENSSLDIR ENGINESDIR MODULESDIR; do
  value=$(compiled_in "$name")
  case "$value" in
    "C:/Program Files/"*) ;;
    *) say "$name in the built DLL is '$value', not a folder under C:/Program Files"; exit 1 ;;
  esac
done
upstream=$(strings -a libcrypto-3-x64.dll | sed -n 's/^OpenSSL \(3\.[0-9.]*\) .*/\1/p' | head -n 1)
{
  echo "version: $upstream"
  echo "debian-source: $version"
  echo "newest-listed: $newest"
  echo "built-on: $(strings -a libcrypto-3-x64.dll | sed -n 's/^built on: //p' | head -n 1)"
  for name in OPENSSLDIR ENGINESDIR MODULESDIR; do echo "$name: $(compiled_in "$name")"; done
  echo "$recipe"
} >BUILD-INFO

# Fill a fresh folder and move it into place, so that a reader never sees one
# DLL without the other (or without BUILD-INFO). A complete folder that a
# parallel run put there first stays as it is.
mkdir -p "$cache_root"
stage=$(mktemp -d "$cache_root/.openssl-mingw.XXXXXX")
cp "${kept[@]}" "$stage/"
chmod 755 "$stage"
if ! mv -T "$stage" "$cache" 2>/dev/null; then
  if have_all "$cache"; then
    rm -rf "$stage"
  else
    rm -rf "$cache"
    mv -T "$stage" "$cache"
  fi
fi
say "cached in $cache"
hand_out "$cache" "$version"
