#!/usr/bin/env bash
# Unpacks Debian's msgpack-cxx headers into <build folder>/_deps/msgpack when they are
# missing there. msgpack-cxx is header-only, but Debian's package depends on the old Boost
# set: its headers are unpacked into each build folder instead of installing it.
#   scripts/msgpack-headers.sh <build folder>
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <build folder>" >&2
    exit 2
fi
msgpack_dir="$1/_deps/msgpack"
[ -f "$msgpack_dir/usr/include/msgpack.hpp" ] && exit 0

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

echo "setup: unpacking the msgpack-cxx headers into $msgpack_dir" >&2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! (cd "$tmp" && apt-get download libmsgpack-cxx-dev >/dev/null 2>&1); then
    as_root apt-get update >&2
    (cd "$tmp" && apt-get download libmsgpack-cxx-dev) >&2
fi
# Unpacked beside and moved in whole: an unpack cut short is never taken for a complete one.
mkdir -p "$1/_deps"
rm -rf "$msgpack_dir.part"
dpkg-deb -x "$tmp"/libmsgpack-cxx-dev_*.deb "$msgpack_dir.part"
rm -rf "$msgpack_dir"
mv "$msgpack_dir.part" "$msgpack_dir"
