#!/usr/bin/env bash
# Unpacks Debian's xrdp package into <build folder>/_deps/xrdp when it is missing there, for
# the test that binds the symbols of its WTS-style channel library (test-only: the package
# is never installed, and nothing but that test reads the unpacked files). A package that
# cannot be fetched leaves the test skipped, not the setup failed.
#   scripts/xrdp-unpack.sh <build folder>
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 <build folder>" >&2
    exit 2
fi
[ -d "$1/_deps/xrdp/usr" ] && exit 0
bash "$(dirname "${BASH_SOURCE[0]}")/deb-unpack.sh" xrdp "$1/_deps/xrdp" optional
