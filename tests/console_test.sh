#!/bin/sh
# kelpa.exe writing to a real console, as in a ripper's console window: under Wine, a
# pseudo-terminal gives it one. The echo line must arrive whole: names in any script intact,
# CR LF at the end. The terminal's own LF to CR LF translation is switched off, so that the
# bytes seen are the console's.
# usage: console_test.sh KELPA_EXE FAKE_LAME_EXE (with WINEPREFIX set, as scripts/test does)
set -eu
kelpa=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fake_lame=$2
command -v script >/dev/null || { echo "script (util-linux) is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$fake_lame" "$scratch/lame.exe"
cd "$scratch"

# Runs kelpa.exe on a console with the arguments given; prints what reached the terminal,
# without the escape sequences with which Wine's console shows and hides the cursor.
on_console() {
	: >typescript.in
	for arg in "$@"; do printf "'%s' " "$arg" >>typescript.in; done
	LANG=C.UTF-8 WINEDEBUG=-all WINEPATH="$scratch" \
		script -q -e -c "stty -onlcr cols 200; wine '$kelpa' $(cat typescript.in)" /dev/null </dev/null |
		sed "s/$(printf '\033')\[[0-9;?]*[A-Za-z]//g"
}

check() {  # what, expected bytes, actual bytes
	if [ "$2" != "$3" ]; then
		printf '%s:\nexpected: %s\nactual:   %s\n' "$1" "$(printf %s "$2" | od -c)" "$(printf %s "$3" | od -c)"
		exit 1
	fi
}

cr=$(printf '\r')
name='Björk – Jóga.wav'
out='日本語 한국어.mp3'
actual=$(on_console "$name" "$out"; echo .)
check "echo line" "Calling lame with parameters: --alt-preset standard \"$name\" \"$out\"$cr
." "$actual"
actual=$(on_console; echo .)
check "usage" "kelpa <infile> [outfile]$cr
encodes with LAME using --alt-preset standard$cr
." "$actual"
