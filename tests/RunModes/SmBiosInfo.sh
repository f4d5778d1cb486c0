#!/bin/bash
# "SmBiosInfo" on this machine: the record and exit code 0 when the firmware's tables (or
# the kernel's attribute files) can be read, else the reason and exit code 1. Which of the
# two is decided here from what the machine offers, the same way the run mode decides.
# Argument: velorin-vdi (the copy with debug.mode).
set -u
exe=$1
fail() { echo "FAILED: $*"; exit 1; }
out=$("$exe" /entry SmBiosInfo 2>&1)
rc=$?
echo "$out"
if [ -r /sys/firmware/dmi/tables/DMI ] || [ -r /sys/class/dmi/id/sys_vendor ] || [ -r /sys/class/dmi/id/product_name ]; then
    [ "$rc" -eq 0 ] || fail "the tables are readable, exit code $rc"
    grep -Eq "^SMBIOS info: manufacturer '.*'; product '.*'; ver .*; serial .*$" <<<"$out" || fail "no record line"
else
    [ "$rc" -eq 1 ] || fail "nothing is readable, exit code $rc"
    # The exception's text: its message on a line of its own, then where it came from.
    head -n 1 <<<"$out" | grep -Eq "^SMBIOS info: Exception type 'ESS::Exception' info 'Exception $" || fail "no exception line"
    grep -Eq "^get size failed, error #[0-9]+: /sys/firmware/dmi/tables/DMI is not readable \(.+\) and /sys/class/dmi/id holds no system information$" <<<"$out" \
        || fail "no reason line"
fi
echo "SmBiosInfo: ok"
