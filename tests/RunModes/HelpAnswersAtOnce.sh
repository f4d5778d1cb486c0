#!/bin/bash
# "scripts/run.sh --help" answers at once: no set-up and no build, even in a build folder
# that does not exist yet. The tools set-up and build would call are stand-ins that note
# being called.
# Argument: the source tree.
set -u
top=$1
fail() { echo "FAILED: $*"; exit 1; }
work=$(mktemp -d /tmp/vdi-run-help-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/stubs" || exit 1
for tool in dpkg-query apt-get sudo cmake ninja; do
    printf '#!/bin/sh\necho %s >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/stubs/$tool"
done
chmod +x "$work/stubs"/*

out=$(PATH="$work/stubs:$PATH" VDI_BUILD_DIR="$work/build" bash "$top/scripts/run.sh" --help 2>&1)
rc=$?
echo "$out"
[ "$rc" -eq 0 ] || fail "exit code $rc"
grep -q "^usage: scripts/run.sh " <<<"$out" || fail "no usage line"
[ -e "$work/called" ] && fail "set-up or build ran: $(tr '\n' ' ' <"$work/called")"
[ -e "$work/build" ] && fail "a build folder was made"
echo "run.sh --help at once: ok"
