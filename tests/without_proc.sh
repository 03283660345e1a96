#!/bin/sh
# Runs a GoogleTest program where /proc is hidden, as on macOS and the BSDs, or in a chroot or
# container that mounts none: a tmpfs over /proc in a mount namespace of its own. That needs
# root, or a user namespace; without either it says loudly that this part was skipped (77). A run
# in which a test skipped itself ends with 77 too, once it has passed, so that ctest shows the
# skip; a failure stays a failure.
# usage: without_proc.sh program [argument...]
set -eu
hide='mount -t tmpfs none /proc && exec "$@"'
for how in "-m" "-r -m"; do
	# $how unquoted: one option, or two.
	if unshare $how sh -c "$hide" sh true 2>/dev/null; then
		output=$(mktemp)
		trap 'rm -f "$output"' EXIT
		status=0
		unshare $how sh -c "$hide" sh "$@" >"$output" 2>&1 || status=$?
		cat "$output"
		[ "$status" -eq 0 ] || exit "$status"
		if grep -q '^\[  SKIPPED \] ' "$output"; then
			echo "SKIPPED: without /proc, a test skipped itself (above)" >&2
			exit 77
		fi
		exit 0
	fi
done
echo "SKIPPED: no right to make a mount namespace (neither root nor user namespaces):" \
	"kelpa is not tested here without /proc" >&2
exit 77
