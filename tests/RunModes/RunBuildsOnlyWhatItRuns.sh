#!/bin/bash
# "scripts/run.sh" builds only what it runs (the program and the media stand-in) and
# fetches nothing that only tests need (the xrdp package). Debian's tools are stand-ins
# that note their calls: every package counts as installed (and no old Boost set), "cmake --build" notes its
# arguments and builds nothing, so run.sh ends saying the main job is not built.
# Argument: the source tree.
set -u
top=$1
fail() { echo "FAILED: $*"; exit 1; }
work=$(mktemp -d /tmp/vdi-run-targets-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
stubs="$work/stubs"
build="$work/build"
# The msgpack headers are there already: build.sh fetches nothing either.
mkdir -p "$stubs" "$build/_deps/msgpack/usr/include" || exit 1
touch "$build/_deps/msgpack/usr/include/msgpack.hpp"

# No old Boost set to take out; every package asked for is installed.
printf '#!/bin/sh\ncase "$*" in *1.74*) exit 1 ;; esac\necho "install ok installed"\n' >"$stubs/dpkg-query"
for tool in apt-get sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/fetched"\nexit 1\n' "$tool" "$work" >"$stubs/$tool"
done
printf '#!/bin/sh\n[ "$1" = --build ] && echo "$*" >>"%s/built"\nexit 0\n' "$work" >"$stubs/cmake"
chmod +x "$stubs"/*

out=$(PATH="$stubs:$PATH" VDI_BUILD_DIR="$build" bash "$top/scripts/run.sh" 2>&1)
echo "$out"
[ -e "$work/fetched" ] && fail "fetched: $(tr '\n' ' ' <"$work/fetched")"
[ -e "$work/built" ] || fail "nothing built"
echo "built: $(cat "$work/built")"
[ "$(cat "$work/built")" = "--build $build --target velorin-vdi velorin-media-echo" ] \
    || fail "not only the program and the media stand-in"
echo "run.sh builds only what it runs: ok"
