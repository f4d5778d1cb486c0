#!/usr/bin/env bash
# Installs what the build needs from Debian's packages, only when it is missing.
# Safe to run again: when everything is present it returns at once.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config
    # Boost 1.81: the headers (the header-only libraries among them) and the compiled
    # libraries the build asks for (cmake/Dependencies.cmake), not the whole set
    libboost1.81-dev libboost-regex1.81-dev libboost-date-time1.81-dev libboost-json1.81-dev
    libboost-context1.81-dev
    libfmt-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libspdlog-dev
    lld
    # the connection listing the service logs when a caller's process cannot be found (ss)
    iproute2
    # test-only: an independent MessagePack reader checks the bytes our serializer writes
    python3-msgpack
    # test-only: a WebSocket peer that is not ours, for the end-to-end checks
    python3-websockets
)

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

export DEBIAN_FRONTEND=noninteractive

# The 1.74 development set conflicts with 1.81's headers; take it out first.
old_boost=$(dpkg-query -W -f='${Package} ${Status}\n' 'libboost*1.74-dev' 2>/dev/null \
    | awk '$NF == "installed" {print $1}' || true)
if [ -n "$old_boost" ]; then
    echo "setup: removing the Boost 1.74 development set: $old_boost"
    # shellcheck disable=SC2086
    as_root apt-get remove -y $old_boost
fi

missing=()
for p in "${packages[@]}"; do
    is_installed "$p" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root apt-get update
    as_root apt-get install -y --no-install-recommends "${missing[@]}"
fi
