#!/usr/bin/env bash
# Sets up what is missing, builds, and runs velorin-vdi with the given arguments.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$top/scripts/setup.sh" >&2
bash "$top/scripts/build.sh" >&2
exec "${VDI_BUILD_DIR:-$top/build}/bin/velorin-vdi" "$@"
