#!/usr/bin/env bash
# Builds the Windows packages into dist/ (or the folder given), named with the
# version of the CMake project:
#   ostrel-agent-<version>-setup.exe        the per-user installer (NSIS)
#   ostrel-agent-<version>-win64.zip        the programs, for people who do
#                                           not install
#   ostrel-agent-<version>-win64-debug.zip  the programs' debug information
#
# The programs come from a build of their own, build/win-release: optimised
# (Release), reproducible (no build-machine paths, no PE timestamps, the
# commit's time as SOURCE_DATE_EPOCH), with debug information that is split
# off into the .debug files of the debug zip; the shipped programs are
# stripped and name their .debug file (gnu-debuglink), for gdb or a crash
# report. The OpenSSL DLLs come from scripts/build-openssl-mingw.sh; the
# notices (THIRD-PARTY-NOTICES.txt) name the OpenSSL version they hold.
#
# An older OpenSSL than the newest that apt lists (a mirror that lists a
# version it does not serve) stops the release, unless
# OSTREL_ALLOW_OLDER_OPENSSL=1 allows it (it is said loudly either way).
#
# Signing: when the environment names a certificate (see
# scripts/sign-windows.sh: OSTREL_SIGN_PKCS12, or OSTREL_SIGN_CERT and
# OSTREL_SIGN_KEY; OSTREL_SIGN_PASS_FILE, OSTREL_SIGN_TIMESTAMP), the two
# programs, the DLLs, the installer and its uninstaller are signed with
# Authenticode. Without one, everything is built unsigned.
#
# Usage: release-windows.sh [DIST]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"

dist=${1:-$root/dist}
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
build=$root/build/win-release
triplet=x86_64-w64-mingw32

say() { echo "release-windows: $*" >&2; }

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
# UTF-8 for makensis (the copyright sign), code-point order for the zips.
export TZ=UTC LC_ALL=C.UTF-8

# ---- OpenSSL ----
openssl_args=(--require-newest)
[ "${OSTREL_ALLOW_OLDER_OPENSSL:-0}" = 1 ] && openssl_args=()
if ! dll_dir=$("$root/scripts/build-openssl-mingw.sh" "${openssl_args[@]}"); then
  say "no OpenSSL for the release (OSTREL_ALLOW_OLDER_OPENSSL=1 allows an older one)"
  exit 1
fi
info() { sed -n "s/^$1: //p" "$dll_dir/BUILD-INFO"; }
openssl_version=$(info version)
openssl_source=$(info debian-source)

# ---- The programs ----
echo "== Windows release build"
# Debug information (split off below), with source paths relative to the
# checkout, in it and in the code, as a distribution's build flags give.
flags="-g -ffile-prefix-map=$root/="
configure_and_build win-release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp -DOSTREL_OPENSSL_DLL_DIR="$dll_dir" \
  -- ostrel-agent ostrel-agent-cli
# version, version4, publisher, copyright
source "$build/release-info.sh"

work=$(mktemp -d /tmp/ostrel-release-windows.XXXXXX)
trap 'rm -rf "$work"' EXIT
folder=ostrel-agent-$version
stage=$work/zip/$folder
symbols=$work/debug/$folder-debug
mkdir -p "$stage" "$symbols"

# objcopy stamps the PE files it writes with SOURCE_DATE_EPOCH, or else the
# time of day: 0, as the linker left them.
objcopy() { SOURCE_DATE_EPOCH=0 "$triplet-objcopy" "$@"; }
# Debug information into NAME.debug; the program stripped, naming it.
for program in ostrel-agent ostrel-agent-cli; do
  objcopy --only-keep-debug "$build/shell/$program.exe" "$symbols/$program.exe.debug"
  objcopy --strip-all --add-gnu-debuglink="$symbols/$program.exe.debug" \
    "$build/shell/$program.exe" "$stage/$program.exe"
done
# The DLLs carry the symbols and some DWARF of the static runtime they link.
for dll in libcrypto-3-x64.dll libssl-3-x64.dll; do
  objcopy --strip-all "$dll_dir/$dll" "$stage/$dll"
done

# Texts with Windows line ends, for every editor there.
crlf() { sed -e 's/\r$//' -e 's/$/\r/'; }
{
  cat <<EOF
Third-party notices of Ostrel Agent $version for Windows (64-bit)
=================================================================

The programs ship with OpenSSL $openssl_version (libcrypto-3-x64.dll,
libssl-3-x64.dll), built from Debian's openssl source package
$openssl_source with the MinGW-w64 cross compiler.

EOF
  cat "$root/THIRD-PARTY-NOTICES.txt"
} | crlf >"$stage/THIRD-PARTY-NOTICES.txt"
sed -e "s/@VERSION@/$version/g" "$root/packaging/windows/README.txt" | crlf >"$stage/README.txt"

signing=0
if "$root/scripts/sign-windows.sh" --configured; then
  signing=1
  echo "== Signing the programs and the DLLs"
  "$root/scripts/sign-windows.sh" "$stage"/*.exe "$stage"/*.dll
fi

# Fixed modes and times, entries in a fixed order: the same commit gives
# the same zip.
chmod 755 "$work/zip" "$work/debug" "$stage" "$symbols"
find "$stage" "$symbols" -type f -exec chmod 644 {} +
find "$work/zip" "$work/debug" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
# make_zip SOURCE FOLDER ZIP
make_zip() {
  rm -f "$3"
  (cd "$1" && find "$2" -print | sort | zip -q -X -@ "$3")
  echo "$3"
}

echo "== Windows packages"
zip_file=$(make_zip "$work/zip" "$folder" "$dist/$folder-win64.zip")
debug_zip=$(make_zip "$work/debug" "$folder-debug" "$dist/$folder-win64-debug.zip")

setup="$dist/$folder-setup.exe"
nsis=(-DVERSION="$version" -DVERSION4="$version4" -DPUBLISHER="$publisher" -DCOPYRIGHT="$copyright"
  -DSTAGE="$stage" -DICON="$build/shell/icon/ostrel-agent.ico" -DOUTFILE="$setup")
# The installer and the uninstaller inside it are signed as makensis writes
# them.
[ "$signing" -eq 0 ] || nsis+=(-DSIGN="bash $root/scripts/sign-windows.sh")
makensis -V2 -INPUTCHARSET UTF8 "${nsis[@]}" "$root/packaging/windows/ostrel-agent.nsi" >&2

size() { stat -c %s "$1" | awk '{ printf "%.2f MB", $1 / 1000000 }'; }
say "OpenSSL $openssl_version (Debian source $openssl_source) from $dll_dir"
say "$(basename "$zip_file"): $(size "$zip_file"); $(basename "$setup"): $(size "$setup");" \
  "signed: $([ "$signing" -eq 1 ] && echo yes || echo no)"
echo "$setup"
echo "$zip_file"
echo "$debug_zip"
