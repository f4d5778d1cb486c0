#!/usr/bin/env bash
# Configures and builds the project (the build folder gets its msgpack-cxx headers first).
#   VDI_BUILD_DIR   build folder (default: build, or build-<sanitizer> with VDI_SANITIZE)
#   VDI_SANITIZE    address,undefined | thread (empty: none)
#   VDI_BUILD_TYPE  CMake build type (default: RelWithDebInfo)
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize="${VDI_SANITIZE:-}"
if [ -n "$sanitize" ]; then
    default_dir="$top/build-$(echo "$sanitize" | tr ',' '-')"
else
    default_dir="$top/build"
fi
build_dir="${VDI_BUILD_DIR:-$default_dir}"

bash "$top/scripts/msgpack-headers.sh" "$build_dir"
cmake -S "$top" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE="${VDI_BUILD_TYPE:-RelWithDebInfo}" \
    -DVDI_SANITIZE="$sanitize" \
    -DVDI_MSGPACK_INCLUDE_DIR="$build_dir/_deps/msgpack/usr/include" >/dev/null
cmake --build "$build_dir" "$@"
