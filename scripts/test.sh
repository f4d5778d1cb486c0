#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test. Non-zero on any failure.
# Extra arguments go to ctest (for example -R Notification).
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize="${VDI_SANITIZE:-}"
build_dir="${VDI_BUILD_DIR:-$top/build${sanitize:+-$(echo "$sanitize" | tr ',' '-')}}"

bash "$top/scripts/setup.sh"
# Test-only: Debian's xrdp unpacked (never installed) into the build folder, for the binding
# test of its channel library.
bash "$top/scripts/xrdp-unpack.sh" "$build_dir"
bash "$top/scripts/build.sh"
jobs="$(nproc 2>/dev/null || echo 2)"
cd "$build_dir"
ctest --output-on-failure -j "$jobs" "$@"
