#!/bin/bash
# "TestEnvVars" fails, and says why, when its copy cannot start: here the copy is held
# open for writing, so the system refuses to run it ("Text file busy").
# Arguments: velorin-vdi, a work folder (removed afterwards).
set -u
exe=$1 work=$2
rm -rf "$work" && mkdir -p "$work/test/debug.mode" || exit 1
trap 'rm -rf "$work"' EXIT
ln "$exe" "$work/velorin-vdi" 2>/dev/null || cp "$exe" "$work/velorin-vdi" || exit 1
touch "$work/debug.mode" "$work/test/velorin-vdi_sub"

exec 3>>"$work/test/velorin-vdi_sub"
out=$("$work/velorin-vdi" /entry TestEnvVars)
rc=$?
exec 3>&-
echo "$out"
[ "$rc" -eq 1 ] || { echo "exit code $rc, not 1"; exit 1; }
grep -qx "Cannot start the copy: Text file busy" <<<"$out" || { echo "the reason is missing"; exit 1; }
echo "a copy that cannot start fails the run: ok"
