#!/bin/sh
# kelpa.exe writing to a real console, as in a ripper's console window: under Wine, a
# pseudo-terminal gives it one. The echo line must arrive whole: names in any script intact,
# CR LF at the end. The terminal's own LF to CR LF translation is switched off, so that the
# bytes seen are the console's. Alone in its console, as when double-clicked in Explorer, kelpa
# without arguments holds the window until a key or for a while; with arguments, or at a command
# prompt (cmd.exe shares the console), never.
# usage: console_test.sh KELPA_EXE FAKE_LAME_EXE (with WINEPREFIX set, as scripts/test does)
set -eu
kelpa=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fake_lame=$2
command -v script >/dev/null || { echo "script (util-linux) is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$fake_lame" "$scratch/lame.exe"
cd "$scratch"

# Runs a program on a console with the arguments given, what feed writes as the keyboard, and
# a bound of limit seconds, past which it is ended (status 124); prints what reached the
# terminal, without the escape sequences with which Wine's console shows and hides the cursor,
# and then the program's status. (The keyboard's end reaches the console as a key.)
on_console_fed() {  # feed, limit, program, arguments
	feed=$1 limit=$2 program=$3
	shift 3
	: >typescript.in
	for arg in "$@"; do printf "'%s' " "$arg" >>typescript.in; done
	rm -f keyboard
	mkfifo keyboard
	sh -c "$feed" >keyboard &
	feeder=$!
	LANG=C.UTF-8 WINEDEBUG=-all WINEPATH="$scratch" \
		script -q -e -c "stty -onlcr cols 200; timeout --foreground $limit wine $program $(cat typescript.in); echo \"status \$?\"" \
		/dev/null <keyboard | sed "s/$(printf '\033')\[[0-9;?]*[A-Za-z]//g"
	# The feed ends in an exec of sleep, so that this ends the feed's last process.
	kill "$feeder" 2>/dev/null || true
}
on_console() {
	on_console_fed true 30 "'$kelpa'" "$@" | sed '$d'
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
usage="kelpa <infile> [outfile]$cr
encodes with LAME using --alt-preset standard$cr
"
held="$cr
kelpa is run by a ripper (foobar2000, Exact Audio Copy) or at a command prompt;$cr
README.txt beside it says how. A WAV dropped on it is encoded to an MP3 beside it.$cr
Press a key to close this window (it closes by itself in 15 seconds).$cr
"
# A key pressed two seconds in closes the window; the program's own limit is 15 seconds.
key='sleep 2; printf x; exec sleep 30'
nothing='exec sleep 30'
actual=$(on_console_fed "$key" 12 "'$kelpa'"; echo .)
check "double-clicked, a key pressed" "${usage}${held}status 0
." "$actual"
actual=$(on_console_fed "$nothing" 25 "'$kelpa'"; echo .)
check "double-clicked, no key: closes by itself" "${usage}${held}status 0
." "$actual"
cp "$kelpa" lame-kelpa.exe
actual=$(on_console_fed "$key" 12 lame-kelpa.exe | tail -n 5; echo .)
check "lame-kelpa.exe double-clicked: lame's usage, then the same" "${held}status 0
." "$actual"
actual=$(on_console_fed "$nothing" 12 "'$kelpa'" a.wav | tail -n 1; echo .)
check "with arguments it never waits" "status 0
." "$actual"
actual=$(on_console_fed "$nothing" 12 cmd /c "$(winepath -w "$kelpa")"; echo .)
check "at a command prompt it never waits" "${usage}status 0
." "$actual"
actual=$(on_console; echo .)
check "usage" "${usage}${held}." "$actual"
