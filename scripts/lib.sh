# Shared by the scripts: the build directories and how to make them.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEDEBUG=-all

# configure_and_build DIR [cmake options...] [-- targets...]
configure_and_build() {
  local dir=$1; shift
  local options=() targets=()
  while (($#)) && [ "$1" != "--" ]; do options+=("$1"); shift; done
  (($#)) && shift && targets=("$@")
  cmake -S "$root" -B "$root/build/$dir" -G Ninja "${options[@]}" >/dev/null
  cmake --build "$root/build/$dir" ${targets[@]:+--target "${targets[@]}"}
}

# The Wine prefix of a Windows build, created once.
wine_prefix_ready() {
  local prefix=$1
  if [ ! -f "$prefix/system.reg" ]; then
    WINEPREFIX=$prefix WINEDLLOVERRIDES="mscoree,mshtml=" /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
    WINEPREFIX=$prefix /usr/lib/wine/wineserver -w
  fi
}

# Starts the prefix's persistent server and its background services, with
# their output going nowhere: a service started by the first test program
# would otherwise hold that program's output pipe open and stall CTest.
# The server holds a descriptor for every socket of every Windows program;
# a soft limit of 4096 is plenty for the tests, and one that the tests of
# running out of descriptors exhaust in a moment.
wine_server_up() {
  # A server that already runs for the prefix is fine.
  (ulimit -Sn 4096 2>/dev/null; WINEPREFIX=$1 /usr/lib/wine/wineserver -p 2>/dev/null) || true
  WINEPREFIX=$1 /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 </dev/null || true
}
