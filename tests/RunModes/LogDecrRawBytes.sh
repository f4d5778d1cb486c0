#!/bin/bash
# The decoder run modes take a path's bytes as they are: a name with a byte that is not
# UTF-8 names that file (or folder), never the one whose name lacks the byte.
# Arguments: MakeLogPair, velorin-vdi, a work folder (removed afterwards).
set -u
helper=$1 exe=$2 work=$3
bad=$'\xff'
rm -rf "$work" && mkdir -p "$work/plain" "$work/d$bad" "$work/d" || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "$1"; exit 1; }

enc=$("$helper" "$work/plain" | sed -n 2p)
[ -f "$enc" ] || fail "MakeLogPair made no enciphered log"
cp "$enc" "$work/a${bad}b.log" && cp "$enc" "$work/ab.log" && cp "$enc" "$work/d$bad/one.log" && cp "$enc" "$work/d/one.log" || exit 1

"$exe" /entry LogDecr "$work/a${bad}b.log" || fail "LogDecr failed: $?"
[ -s "$work/a${bad}b_dc.log" ] || fail "LogDecr did not decode the named file"
[ -e "$work/ab_dc.log" ] && fail "LogDecr decoded ab.log"

"$exe" /entry LogDecrPath "$work/d$bad" || fail "LogDecrPath failed: $?"
[ -s "$work/d$bad/one_dc.log" ] || fail "LogDecrPath did not decode the named folder"
[ -e "$work/d/one_dc.log" ] && fail "LogDecrPath decoded the folder without the byte"
echo "raw byte paths: ok"
