#!/bin/bash
# scripts/build.sh and scripts/fuzz.sh each give their own build folder the msgpack-cxx
# headers before they configure it, whatever other build folders hold: a fresh folder named
# with VDI_BUILD_DIR and the fuzz folder before any other script ran. Debian's tools are
# stand-ins here: "apt-get download" hands out a package holding one header, "cmake"
# notes which header folder it was given and whether the header was there, and the fuzz
# programs it "builds" do nothing.
# Argument: the source tree.
set -u
top=$1
fail() { echo "FAILED: $*"; exit 1; }
work=$(mktemp -d /tmp/vdi-build-folders-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
stubs="$work/stubs"
mkdir -p "$stubs" "$work/pkg/DEBIAN" "$work/pkg/usr/include" || exit 1
printf 'Package: libmsgpack-cxx-dev\nVersion: 9.9\nArchitecture: all\nMaintainer: test\nDescription: stand-in\n' \
    >"$work/pkg/DEBIAN/control"
echo "// stand-in" >"$work/pkg/usr/include/msgpack.hpp"

cat >"$stubs/apt-get" <<STUB
#!/bin/bash
[ "\$1" = download ] && exec dpkg-deb --build "$work/pkg" libmsgpack-cxx-dev_9.9_all.deb >/dev/null
exit 0
STUB
cat >"$stubs/cmake" <<STUB
#!/bin/bash
if [ "\$1" = --build ]; then
    mkdir -p "\$2/bin"
    for p in fuzz-seeds fuzz-json; do printf '#!/bin/sh\nexit 0\n' >"\$2/bin/\$p"; chmod +x "\$2/bin/\$p"; done
    exit 0
fi
for a in "\$@"; do
    case "\$a" in -DVDI_MSGPACK_INCLUDE_DIR=*)
        d=\${a#*=}; [ -f "\$d/msgpack.hpp" ] && has=yes || has=no
        echo "\$d \$has" >>"$work/configured" ;;
    esac
done
exit 0
STUB
printf '#!/bin/bash\nexec "$@"\n' >"$stubs/sudo"
for tool in clang++ llvm-symbolizer; do printf '#!/bin/sh\nexit 0\n' >"$stubs/$tool"; done
chmod +x "$stubs"/*
export PATH="$stubs:$PATH"

VDI_BUILD_DIR="$work/fresh" bash "$top/scripts/build.sh" >"$work/out" 2>&1 || { cat "$work/out"; fail "build.sh"; }
VDI_FUZZ_BUILD_DIR="$work/fuzz" bash "$top/scripts/fuzz.sh" json 1 >"$work/out" 2>&1 || { cat "$work/out"; fail "fuzz.sh"; }
cat "$work/configured"
expected="$work/fresh/_deps/msgpack/usr/include yes
$work/fuzz/_deps/msgpack/usr/include yes"
[ "$(cat "$work/configured")" = "$expected" ] || fail "not each folder's own headers: $expected"
echo "each build folder has its own headers: ok"
