#!/bin/bash
# "tests run" without "o=" by a user who may not write the executable's folder: one line
# that names the folder and how to name another, exit code 2 (a start-up error), no fatal
# stop. Root writes every folder: as root the run drops to another account.
# Argument: velorin-vdi (the copy with debug.mode).
set -u
exe=$1
fail() { echo "FAILED: $*"; exit 1; }
. "$(dirname "$0")/OrdinaryUser.sh"
chmod 0555 "$work/bin" || exit 1

out=$(cd "$work/tmp" && TMPDIR="$work/tmp" "${as_user[@]}" "$work/bin/velorin-vdi" /entry tests run /ESS/ 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 2 ] || fail "exit code $rc, not 2"
expected="Start-up failed: the self-checks cannot write their results into the executable's folder \"$work/bin\" (TextFileWriter error for file '$work/bin/obTestRun.results': can't open file); name a writable folder with o=<folder>"
[ "$out" = "$expected" ] || fail "not the one expected line: $expected"
[ -e "$work/bin/obTestRun.results" ] && fail "a results file was written"
echo "tests run without a writable folder: ok"
