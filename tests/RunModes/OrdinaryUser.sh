# Sourced by the run-mode scripts that need an ordinary user: a work folder under /tmp
# (another account may not reach the build tree's folders) with the program and its
# "debug.mode" marker in "$work/bin" and a temporary folder "$work/tmp" anybody may use.
# As root, "${as_user[@]}" runs a command as the account 65534, otherwise as it is.
# Needs $exe (velorin-vdi); sets $work (removed on exit) and as_user.
work=$(mktemp -d /tmp/vdi-run-mode-XXXXXX) || exit 1
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 0755 "$work" && mkdir -m 1777 "$work/tmp" && mkdir "$work/bin" || exit 1
ln "$exe" "$work/bin/velorin-vdi" 2>/dev/null || cp "$exe" "$work/bin/velorin-vdi" || exit 1
touch "$work/bin/debug.mode" || exit 1
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
