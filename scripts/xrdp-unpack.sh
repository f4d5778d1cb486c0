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
xrdp_dir="$1/_deps/xrdp"
[ -d "$xrdp_dir/usr" ] && exit 0

echo "setup: unpacking Debian's xrdp package into $xrdp_dir (test-only)" >&2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! (cd "$tmp" && apt-get download xrdp >/dev/null 2>&1); then
    echo "setup: xrdp cannot be fetched; its binding test will be skipped" >&2
    exit 0
fi
# Unpacked beside and moved in whole: an unpack cut short is never taken for a complete one.
mkdir -p "$1/_deps"
rm -rf "$xrdp_dir.part"
dpkg-deb -x "$tmp"/xrdp_*.deb "$xrdp_dir.part"
rm -rf "$xrdp_dir"
mv "$xrdp_dir.part" "$xrdp_dir"
