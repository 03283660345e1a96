#!/bin/sh
# Installs into a scratch prefix and checks what lands there: the program, and a man page
# that carries the version and on which mandoc's lint has nothing to say.
# usage: install_test.sh BUILD_DIR VERSION
set -eu
build=$1 version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/kelpa" || { echo "no $prefix/bin/kelpa"; exit 1; }
page=$prefix/share/man/man1/kelpa.1
test -f "$page" || { echo "no $page"; exit 1; }
grep -q "version $version" "$page" || { echo "the man page does not name version $version"; exit 1; }
command -v mandoc >/dev/null || { echo "mandoc is not installed"; exit 77; }
# The reference to lame(1) is checked in mandoc's database (scripts/test builds it).
lint=$(mandoc -Tlint "$page" 2>&1) || true
[ -z "$lint" ] || { echo "$lint"; exit 1; }
"$prefix/bin/kelpa" 2>&1 | grep -q '^kelpa <infile> \[outfile\]$'
