#!/usr/bin/env bash
# Sets up what is missing, builds, and runs velorin-vdi with the given arguments.
#   --help, -h       says what this script does and how to reach the run modes, at once
#                    (no set-up, no build)
#   VDI_SKIP_BUILD=1 runs what is built, without set-up and build
# It builds only what it runs: the program and the media stand-in (scripts/test.sh builds
# the rest). CMAKE_BUILD_PARALLEL_LEVEL=<n> limits the build to n jobs at a time.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VDI_BUILD_DIR:-$top/build}"
exe="$build_dir/bin/velorin-vdi"
test_exe="$build_dir/testbin/velorin-vdi"

# The main job is the run mode "app". The test copy (it has the "debug.mode" marker beside
# it) lists the registered run modes; it runs in a throw-away temporary folder, so that the
# look leaves no early debug log behind. No dot in that folder's name: the log output would
# take it for a file name and write beside the folder.
main_job_built() {
    local probe_tmp listed
    probe_tmp="$(mktemp -d "${TMPDIR:-/tmp}/vdi-run-XXXXXX")"
    listed="$(TMPDIR="$probe_tmp" "$test_exe" /entry entry_help 2>/dev/null || true)"
    rm -rf "$probe_tmp"
    grep -qx '    app' <<<"$listed"
}

run_modes_hint() {
    echo "list the run modes with \"$test_exe /entry entry_help\" and start one with \"$test_exe /entry <mode> [args]\" (that copy has the \"debug.mode\" marker)"
}

case "${1:-}" in
--help | -h)
    echo "usage: scripts/run.sh [arguments]: sets up and builds velorin-vdi, then runs its main job with the arguments"
    cat <<'ARGS'
the main job's arguments:
  (none)                      serve the desktop application on the ports of VelVdiWebSocketListenPort (config.ini)
  <port>                      serve it on this port instead
  modeService                 the host service (service_config.ini), one per host as root
  modeUser <port>             a user process of the host service, its WebSocket a client of 127.0.0.1:<port>
  modeTcpClient [<host>:<port>]  the endpoint side, linking up with the bridge over TCP
  --request-exit              ask this account's running main job to exit
ARGS
    if main_job_built; then
        echo "run modes: $(run_modes_hint)"
    else
        echo "the main job (run mode \"app\") is not built yet - $(run_modes_hint)"
    fi
    exit 0
    ;;
esac

if [ "${VDI_SKIP_BUILD:-}" != 1 ]; then
    bash "$top/scripts/setup.sh" >&2
    bash "$top/scripts/build.sh" --target velorin-vdi velorin-media-echo >&2
fi

if ! main_job_built; then
    echo "velorin-vdi: the main job (run mode \"app\") is not built yet - $(run_modes_hint)" >&2
    exit 1
fi
exec "$exe" "$@"
