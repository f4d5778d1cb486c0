#!/bin/bash
# "SmBiosInfo" on this machine: the record and exit code 0 when the firmware's tables (or
# the kernel's attribute files) can be read, else the reason in one line and exit code 1,
# with the exception's full description (stack included) in the log file. Which of
# the two is decided here from what the machine offers, the same way the run mode decides.
# Argument: velorin-vdi (the copy with debug.mode).
set -u
exe=$1
fail() { echo "FAILED: $*"; exit 1; }
# No dot in the folder's name: the log output would take it for a file name.
tmp=$(mktemp -d /tmp/vdi-smbios-XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT
out=$(TMPDIR="$tmp" "$exe" /entry SmBiosInfo 2>&1)
rc=$?
echo "$out"
if [ -r /sys/firmware/dmi/tables/DMI ] || [ -r /sys/class/dmi/id/sys_vendor ] || [ -r /sys/class/dmi/id/product_name ]; then
    [ "$rc" -eq 0 ] || fail "the tables are readable, exit code $rc"
    grep -Eq "^SMBIOS info: manufacturer '.*'; product '.*'; ver .*; serial .*$" <<<"$out" || fail "no record line"
else
    [ "$rc" -eq 1 ] || fail "nothing is readable, exit code $rc"
    [ "$(wc -l <<<"$out")" -eq 1 ] || fail "more than one line"
    grep -Exq "SMBIOS info: get size failed, error #[0-9]+: /sys/firmware/dmi/tables/DMI is not readable \(.+\) and /sys/class/dmi/id holds no system information" <<<"$out" \
        || fail "not the reason alone in one line"
    log=$(cat "$tmp"/log_*.log 2>/dev/null)
    grep -q "^||||get size failed, error #[0-9]*: " <<<"$log" && grep -q "^||||Win32::GetSystemInfoImpl" <<<"$log" \
        || fail "the full description is not in the log file"
fi
echo "SmBiosInfo: ok"
