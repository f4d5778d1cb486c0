#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in a build folder of their own and runs one of them for a while.
#   scripts/fuzz.sh <target> <seconds> [libFuzzer options...]
#   scripts/fuzz.sh --list
# Targets: options level_options ini_document ini_line json zlib_inflate utf8 time_text
#          log_reader logz proc elf config packet_receiver obmeta_msgpack ws_protocol smbios
#          ext_cmd_line stl_reader netstat_line key_value_request hub_leg stl_connection
#          json_utf8 session_relay send_accounting
#   VDI_FUZZ_BUILD_DIR  build folder (default: build-fuzz)
#   VDI_FUZZ_JOBS       parallel build jobs (default: 3)
# The corpus grows in <build folder>/corpus/<target> (seeded from the unit tests' inputs);
# findings land in <build folder>/findings/<target>. Exit code: 0 when the run found
# nothing, otherwise libFuzzer's.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VDI_FUZZ_BUILD_DIR:-$top/build-fuzz}"
jobs="${VDI_FUZZ_JOBS:-3}"
targets=(options level_options ini_document ini_line json zlib_inflate utf8 time_text log_reader logz proc elf config packet_receiver obmeta_msgpack ws_protocol smbios ext_cmd_line stl_reader netstat_line key_value_request hub_leg stl_connection json_utf8 session_relay send_accounting)

if [ "${1:-}" = "--list" ]; then
    printf '%s\n' "${targets[@]}"
    exit 0
fi
if [ $# -lt 2 ]; then
    echo "usage: $0 <target> <seconds> [libFuzzer options...]   ($0 --list for the targets)" >&2
    exit 2
fi
target="$1"
seconds="$2"
shift 2
known=0
for t in "${targets[@]}"; do [ "$t" = "$target" ] && known=1; done
if [ "$known" -ne 1 ]; then
    echo "fuzz: unknown target '$target' (one of: ${targets[*]})" >&2
    exit 2
fi
case "$seconds" in
    ''|*[!0-9]*) echo "fuzz: seconds must be a whole number, got '$seconds'" >&2; exit 2 ;;
esac

# clang and its sanitizer/fuzzer runtimes come from Debian's packages.
need=()
command -v clang++ >/dev/null 2>&1 || need+=(clang)
clang_rt=$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null | head -n 1 || true)
[ -n "$clang_rt" ] || need+=(libclang-rt-dev)
command -v llvm-symbolizer >/dev/null 2>&1 || need+=(llvm)  # readable sanitizer reports
if [ "${#need[@]}" -gt 0 ]; then
    echo "fuzz: installing ${need[*]}"
    if [ "$(id -u)" -eq 0 ]; then sudo_cmd=(); else sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${need[@]}"
fi

# Several runs may start at once: one at a time configures and builds.
mkdir -p "$build_dir"
exec 9>"$build_dir/.fuzz-build.lock"
flock 9
bash "$top/scripts/msgpack-headers.sh" "$build_dir"
configure=(-DVDI_FUZZ=ON -DVDI_SANITIZE=address,undefined)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    # The unit tests and benchmarks are not needed here; a folder configured with them
    # by hand keeps them.
    configure+=(-DVDI_BUILD_TESTS=OFF -DVDI_BUILD_BENCH=OFF)
fi
CXX=clang++ cmake -S "$top" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DVDI_MSGPACK_INCLUDE_DIR="$build_dir/_deps/msgpack/usr/include" \
    "${configure[@]}" >/dev/null
cmake --build "$build_dir" -j "$jobs" --target "fuzz-$target" fuzz-seeds

corpus="$build_dir/corpus/$target"
findings="$build_dir/findings/$target"
mkdir -p "$corpus" "$findings"
seeds="$build_dir/seeds"
"$build_dir/bin/fuzz-seeds" "$seeds"

# The program's default log and the targets' own files stay inside the build folder.
export TMPDIR="$build_dir/tmp/$target"
mkdir -p "$TMPDIR"
flock -u 9
exec 9>&-

cd "$findings"
# Leaks are reported, not ignored; a fatal stop of the program aborts (the target's set-up).
# The time-out is generous: on a busy host the sanitizer's release of memory to the system
# alone stalled single inputs for over 10 s.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$build_dir/bin/fuzz-$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$corpus" "$seeds/$target"
