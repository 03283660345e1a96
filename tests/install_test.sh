#!/bin/sh
# Installs into a scratch prefix and checks what lands there: the program, and a compressed man
# page that carries the version, on which mandoc's lint has nothing to say, and whose examples
# read, once rendered, exactly as they are to be typed.
# usage: install_test.sh BUILD_DIR VERSION
set -eu
build=$1 version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/kelpa" || { echo "no $prefix/bin/kelpa"; exit 1; }
page=$prefix/share/man/man1/kelpa.1.gz
test -f "$page" || { echo "no $page"; exit 1; }
gzip -dc "$page" | grep -q "version $version" || { echo "the man page does not name version $version"; exit 1; }
"$prefix/bin/kelpa" 2>&1 | grep -q '^kelpa <infile> \[outfile\]$'
command -v mandoc >/dev/null || { echo "mandoc is not installed"; exit 77; }
# mandoc's lint looks each referenced manual up in the machine's database, and where that database
# is older than the page it finds in the file system, says so: what the machine last indexed is no
# fault of this page. Such a reference counts as found once its page is there; one that is nowhere
# stays a finding.
lint=$(mandoc -Tlint "$page" 2>&1) || true
outdated='^mandoc: outdated mandoc\.db lacks \([^()]*\)(\([^()]*\)) entry, run makewhatis .*$'
for reference in $(printf '%s\n' "$lint" | sed -n "s/$outdated/\\1.\\2/p"); do
	name=${reference%.*} section=${reference##*.}
	ls /usr/share/man/man"$section"/"$name"."$section"* >/dev/null 2>&1 ||
		{ echo "the man page refers to $name($section), which is not installed"; exit 1; }
done
lint=$(printf '%s\n' "$lint" | sed "/$outdated/d")
[ -z "$lint" ] || { echo "$lint"; exit 1; }

# mdoc reads some words as punctuation (a lone ".", say) and moves them: every example, as
# rendered, must be the command as written here, and no example may go unchecked.
rendered=$(mandoc -Tascii -Owidth=300 "$page" | col -b | sed -n 's/^[[:space:]]*\(\$ .*\)$/\1/p')
expected='$ kelpa -b 128 track01.wav track01.mp3
$ echo '\''-V 2 --noreplaygain'\'' | sudo tee /usr/bin/kelpa.cfg
$ find . -name '\''*.wav'\'' -print0 | xargs -0 -P "$(nproc)" -I{} kelpa {} {}.mp3
$ mkdir -p ~/.local/bin && ln -s "$(command -v kelpa)" ~/.local/bin/lame
$ echo '\''-V 2'\'' > ~/.local/bin/lame.cfg'
[ "$rendered" = "$expected" ] || { printf 'examples as rendered:\n%s\nas they should be:\n%s\n' "$rendered" "$expected"; exit 1; }

# Debian's man renders with groff; the HTML manual and the BSDs use mandoc. Both must give the same
# words (a too narrow table column runs cells together under groff alone). Lines as long as a
# paragraph leave nothing to hyphenate; the header and footer (groff names no system), and the
# dash after the name, are each renderer's own.
command -v groff >/dev/null || { echo "groff is not installed"; exit 77; }
words() {
	col -b | LC_ALL=C sed -e '/^[[:space:]]*$/d' | LC_ALL=C sed -e '1d' -e '$d' -e 's/\xe2\x80\x93/-/g' \
		-e 's/\xe2\x80\x94/-/g' | tr -s '[:space:]' '\n'
}
gzip -dc "$page" | groff -mandoc -Tutf8 -rLL=1000n 2>&1 | words >"$prefix/groff.words"
mandoc -Tutf8 -Owidth=1000 "$page" | words >"$prefix/mandoc.words"
diff -u "$prefix/mandoc.words" "$prefix/groff.words" ||
	{ echo "groff renders other words than mandoc (above: mandoc's, then groff's)"; exit 1; }

# On an 80-column terminal, as Debian's man shows the page, every example is still one line.
rendered=$(gzip -dc "$page" | groff -mandoc -Tascii -rLL=78n 2>/dev/null | col -b |
	sed -n 's/^[[:space:]]*\(\$ .*\)$/\1/p')
[ "$rendered" = "$expected" ] ||
	{ printf 'examples as groff renders them in 80 columns:\n%s\nas they should be:\n%s\n' "$rendered" "$expected"; exit 1; }
