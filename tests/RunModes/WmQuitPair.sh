#!/bin/bash
# "WmQuitTestEntry" ends with exit code 0, within a second and without printing more, when
# asked to: "WmQuitSend" with its process id from a second process (send), SIGTERM (term),
# or a key on its standard input (key, the one case that says "Going to exit..."). The end
# of its input is no key: in the other cases its input is at its end from the start.
# Arguments: velorin-vdi (the copy with debug.mode), send|term|key.
set -u
exe=$1 how=$2
fail() { echo "FAILED: $*"; exit 1; }

if [ "$how" = key ]; then
    coproc TRACKER { exec "$exe" /entry WmQuitTestEntry 2>&1; }
else
    coproc TRACKER { exec "$exe" /entry WmQuitTestEntry </dev/null 2>&1; }
fi
pid=$TRACKER_PID
# Copies of the pipe ends: bash closes its own ones as soon as it reaps the process.
exec {out}<&"${TRACKER[0]}" {in}>&"${TRACKER[1]}"
trap 'kill -KILL "$pid" 2>/dev/null' EXIT

IFS= read -r -t 20 line <&"$out" || fail "no first line"
echo "$line"
[ "$line" = "Press any key for exit... (PID $pid)" ] || fail "unexpected first line"

case "$how" in
    send)
        sent=$("$exe" /entry WmQuitSend "$pid" 2>&1)
        rc=$?
        echo "$sent"
        [ "$rc" -eq 0 ] || fail "WmQuitSend exit code $rc"
        grep -Eq '^Found [1-9][0-9]* threads$' <<<"$sent" || fail "no thread count"
        grep -Eq '^Done \(errors [0-9]+\)$' <<<"$sent" || fail "no summary" ;;
    term) kill -TERM "$pid" || fail "cannot signal" ;;
    key) printf x >&"$in" ;;
    *) fail "unknown case $how" ;;
esac

# The pipe closes when the process ends: an end within the second, or a time-out.
rest=""
while IFS= read -r -t 1 line <&"$out"; do rest+="$line"$'\n'; done
status=$?
[ "$status" -gt 128 ] && fail "still running a second later"
printf '%s' "$rest"
wait "$pid"
rc=$?
trap - EXIT
[ "$rc" -eq 0 ] || fail "exit code $rc"
if [ "$how" = key ]; then
    [ "$rest" = $'Going to exit...\n' ] || fail "expected only 'Going to exit...' after the key"
else
    [ -z "$rest" ] || fail "printed more after the quit"
fi
echo "ended by $how: ok"
