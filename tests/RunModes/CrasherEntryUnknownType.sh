#!/bin/bash
# "CrasherEntry" with a crash type it does not know: "unknown crash type", the usage with
# the list of types, exit code 255 as without parameters, and no crash report or dump.
# The data folder (where reports go) is the work folder's: as root the run drops to another
# account, since root's data folder is the system's.
# Argument: velorin-vdi (the copy with debug.mode).
set -u
exe=$1
fail() { echo "FAILED: $*"; exit 1; }
. "$(dirname "$0")/OrdinaryUser.sh"
mkdir -m 1777 "$work/data" || exit 1

for type in nosuchtype assert; do
    out=$(cd "$work/tmp" && TMPDIR="$work/tmp" XDG_DATA_HOME="$work/data" "${as_user[@]}" \
        "$work/bin/velorin-vdi" /entry CrasherEntry "$type" 2>&1)
    rc=$?
    echo "$out"
    [ "$rc" -eq 255 ] || fail "$type: exit code $rc, not 255"
    head -n 3 <<<"$out" | tr '\n' '|' | grep -qx "unknown crash type '$type'||Extra args: crash_type \[thread_name\]|" \
        || fail "$type: no \"unknown crash type\" before the usage"
    grep -q "^crash types:$" <<<"$out" && grep -qx "  Assert" <<<"$out" && grep -qx "  DoubleOutOfMem" <<<"$out" \
        || fail "$type: the list of types is missing"
    left=$(find "$work/data" "$work/tmp" \( -name '*.crash' -o -name '*.dmp' \) -print)
    [ -z "$left" ] || fail "$type: left a report or dump: $left"
done
echo "CrasherEntry with an unknown type: ok"
