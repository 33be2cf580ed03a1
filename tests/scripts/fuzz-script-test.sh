#!/usr/bin/env bash
# scripts/fuzz.sh keeps what a fuzzer finds: a stand-in fuzz target that
# "crashes" leaves its crash file where the script says, after the script
# has removed its scratch folder.
set -euo pipefail
fuzz_sh=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/tests/fuzz"
cat >"$work/build/tests/fuzz/fuzz_standin" <<'TARGET'
#!/usr/bin/env bash
# Writes a finding as libFuzzer does (artifact prefix + crash-<hash>) and fails.
for arg; do
  case $arg in -artifact_prefix=*) prefix=${arg#-artifact_prefix=} ;; esac
done
printf 'boom' >"${prefix}crash-0123abcd"
echo "==1== ERROR: libFuzzer: deadly signal"
exit 1
TARGET
chmod +x "$work/build/tests/fuzz/fuzz_standin"

rc=0
out=$(OSTREL_FUZZ_BUILD="$work/build" bash "$fuzz_sh" 1 2>&1) || rc=$?
echo "$out"
expected="$work/build/crashes/fuzz_standin-crash-0123abcd"
[ "$rc" -ne 0 ] || { echo "FAIL: a crashing fuzzer must fail the run"; exit 1; }
[ -f "$expected" ] || { echo "FAIL: the crash file is gone: $expected"; exit 1; }
grep -qF "kept: $expected" <<<"$out" || { echo "FAIL: the crash file's path is not printed"; exit 1; }
[ "$(cat "$expected")" = boom ] || { echo "FAIL: the crash file was changed"; exit 1; }
echo "PASS"
