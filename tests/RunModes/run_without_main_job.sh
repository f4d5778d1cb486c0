#!/usr/bin/env bash
# Runs scripts/run.sh against a build folder whose program lists no run mode "app", as a
# build from before the main job would: the script must say so instead of starting it.
#   run_without_main_job.sh <run.sh> [arguments...]
set -u
run_sh="$1"
shift
build="$(mktemp -d "${TMPDIR:-/tmp}/no-main-job-XXXXXX")"
trap 'rm -rf "$build"' EXIT
mkdir -p "$build/bin" "$build/testbin"
printf '#!/bin/sh\necho "    entry_help"\n' > "$build/testbin/velorin-vdi"
printf '#!/bin/sh\necho "the main job ran" >&2\nexit 9\n' > "$build/bin/velorin-vdi"
chmod +x "$build/testbin/velorin-vdi" "$build/bin/velorin-vdi"
VDI_SKIP_BUILD=1 VDI_BUILD_DIR="$build" bash "$run_sh" "$@"
