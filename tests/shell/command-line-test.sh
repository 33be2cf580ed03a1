#!/usr/bin/env bash
# The programs' command lines as a table: --help and --version on standard
# output with status 0; an unknown option or a stray argument is status 2
# with the usage on standard error (Linux), while the Windows agent ignores
# what it does not know. Each row: program, arguments, status, the stream
# that must hold the text, the text (a fixed string). The texts are the
# English ones (LANG=C).
#
# Usage: command-line-test.sh linux|windows VERSION AGENT CLIENT [RUNNER...]
#   (RUNNER: what runs the programs, wine-run for the Windows build)
set -euo pipefail
flavour=$1 version=$2 agent=$3 client=$4; shift 4
runner=("$@")
fail() { echo "FAIL: $*"; exit 1; }

if [ "$flavour" = linux ]; then
  rows=(
    "agent|--help|0|out|Usage: ostrel-agent [OPTION...]"
    "agent|-h|0|out|  --minimized, /minimized, -minimized  "
    "agent|--HELP|0|out|Exit status:"
    "agent|--version|0|out|ostrel-agent $version"
    "agent|--bogus|2|err|ostrel-agent: unknown option '--bogus'"
    "agent|--bogus|2|err|Usage: ostrel-agent [OPTION...]"
    "agent|stray|2|err|unknown option 'stray'"
    "agent|--minimized --terminal -x|2|err|unknown option '-x'"
    "agent|--bogus --help|2|err|unknown option '--bogus'"
  )
else
  rows=(
    "agent|--help|0|out|Usage: ostrel-agent-cli.exe [OPTION...]"
    "agent|/quit --version|0|out|ostrel-agent-cli.exe $version"
    "agent|--bogus --version|0|out|ostrel-agent-cli.exe $version"
  )
fi
rows+=(
  "client|--help|0|out|usage: ostrel-client"
  "client|--version|0|out|ostrel-client $version"
  "client|--bogus|2|err|ostrel-client: unknown option --bogus"
  "client||2|err|usage: ostrel-client"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for row in "${rows[@]}"; do
  IFS='|' read -r program args want stream text <<<"$row"
  [ "$program" = agent ] && exe=$agent || exe=$client
  got=0
  # shellcheck disable=SC2086 # the arguments are split on blanks
  env LANG=C LANGUAGE= LC_ALL= LC_MESSAGES= "${runner[@]}" "$exe" $args </dev/null >"$work/out" 2>"$work/err" || got=$?
  tr -d '\r' <"$work/out" >"$work/out.lf"
  tr -d '\r' <"$work/err" >"$work/err.lf"
  other=out
  [ "$stream" = out ] && other=err
  [ "$got" = "$want" ] || { cat "$work/out" "$work/err"; fail "$program $args: status $got, not $want"; }
  grep -qF -- "$text" "$work/$stream.lf" || { cat "$work/out" "$work/err"; fail "$program $args: no '$text' on std$stream"; }
  [ ! -s "$work/$other.lf" ] || { cat "$work/$other.lf"; fail "$program $args: std$other is not empty"; }
done
echo "command lines: ${#rows[@]} rows passed"
