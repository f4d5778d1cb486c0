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
[ -f "$1/_deps/msgpack/usr/include/msgpack.hpp" ] && exit 0
bash "$(dirname "${BASH_SOURCE[0]}")/deb-unpack.sh" libmsgpack-cxx-dev "$1/_deps/msgpack"
