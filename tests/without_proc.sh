#!/bin/sh
# Runs a test program where /proc is hidden, as on macOS and the BSDs, or in a chroot or
# container that mounts none: a tmpfs over /proc in a mount namespace of its own. That needs
# root, or a user namespace; without either it says loudly that this part was skipped (77).
# usage: without_proc.sh program [argument...]
set -eu
hide='mount -t tmpfs none /proc && exec "$@"'
for how in "-m" "-r -m"; do
	# $how unquoted: one option, or two.
	if unshare $how sh -c "$hide" sh true 2>/dev/null; then
		exec unshare $how sh -c "$hide" sh "$@"
	fi
done
echo "SKIPPED: no right to make a mount namespace (neither root nor user namespaces):" \
	"kelpa is not tested here without /proc" >&2
exit 77
