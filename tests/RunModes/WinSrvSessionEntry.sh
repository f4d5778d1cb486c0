#!/bin/bash
# "WinSrvSessionEntry" prints its title, stays until SIGTERM or SIGINT and then ends with 0
# within a second.
# Arguments: velorin-vdi (the copy with debug.mode), TERM|INT.
set -u
exe=$1 sig=$2
fail() { echo "FAILED: $*"; exit 1; }

coproc ENTRY { exec "$exe" /entry WinSrvSessionEntry "session title" </dev/null 2>&1; }
pid=$ENTRY_PID
exec {out}<&"${ENTRY[0]}"
trap 'kill -KILL "$pid" 2>/dev/null' EXIT

IFS= read -r -t 20 line <&"$out" || fail "no title line"
[ "$line" = "session title" ] || fail "unexpected first line '$line'"
# Still there without a signal.
IFS= read -r -t 0.2 line <&"$out"
[ $? -gt 128 ] || fail "ended or printed without a signal"
kill -"$sig" "$pid" || fail "cannot signal"
rest=""
while IFS= read -r -t 1 line <&"$out"; do rest+="$line"$'\n'; done
[ $? -gt 128 ] && fail "still running a second after SIG$sig"
wait "$pid"
rc=$?
trap - EXIT
[ -z "$rest" ] || fail "printed more: $rest"
[ "$rc" -eq 0 ] || fail "exit code $rc"
echo "ended by SIG$sig: ok"
