#!/usr/bin/env bash
# Unpacks one Debian package into a folder without installing it.
#   scripts/deb-unpack.sh <package> <folder> [optional]
# A package that cannot be fetched fails, unless "optional" is given: then nothing is
# unpacked and the script says so and succeeds.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 <package> <folder> [optional]" >&2
    exit 2
fi
package="$1"
target="$2"
optional="${3:-}"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

echo "setup: unpacking Debian's $package into $target" >&2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! (cd "$tmp" && apt-get download "$package" >/dev/null 2>&1); then
    if [ -n "$optional" ]; then
        echo "setup: $package cannot be fetched; what needs it is skipped" >&2
        exit 0
    fi
    as_root apt-get update >&2
    (cd "$tmp" && apt-get download "$package") >&2
fi
# Unpacked beside and moved in whole: an unpack cut short is never taken for a complete one.
mkdir -p "$(dirname "$target")"
rm -rf "$target.part"
dpkg-deb -x "$tmp"/"${package}"_*.deb "$target.part"
rm -rf "$target"
mv "$target.part" "$target"
