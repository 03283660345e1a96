#!/bin/sh
# kelpa.exe writing to a real console, as in a ripper's console window: under Wine, a
# pseudo-terminal gives it one. The echo line must arrive whole: names in any script intact,
# CR LF at the end. The terminal's own LF to CR LF translation is switched off, so that the
# bytes seen are the console's. Alone in its console, as when double-clicked in Explorer, kelpa
# without arguments says what its options are and holds the window until a key or for a while;
# with arguments it holds it after a refusal or a failure, until a key (Wine's console has no
# window to be seen: there, or for a minute); at a command prompt (cmd.exe shares the console),
# never.
# usage: console_test.sh KELPA_EXE FAKE_LAME_EXE (with WINEPREFIX set, as scripts/test does)
set -eu
kelpa=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
fake_lame=$2
command -v script >/dev/null || { echo "script (util-linux) is not installed"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$fake_lame" "$scratch/lame.exe"
cd "$scratch"
# kelpa in a folder of the test's own, whose options file the test sets.
cp "$kelpa" kelpa.exe
cp "$kelpa" lame-kelpa.exe
kelpa=$scratch/kelpa.exe
cfg=$(winepath -w "$scratch/kelpa.cfg")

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
# The held window's text after what came before it: no line wider than the console's 79 columns
# but a word that is longer, no word cut (the lines joined again are the text), the options
# line whole on a line of its own; then the status.
check_held() {  # what, output (CR LF ends), the text, the options line or nothing, status
	local lines=${2%$cr
status *}
	lines=$(printf '%s\n' "$lines" | tr -d '\r')
	if printf '%s\n' "$lines" | awk 'length > 79 && /[^ ] [^ ]/ && !/^  /' | grep -q .; then
		printf '%s: a line wider than 79 columns:\n%s\n' "$1" "$lines"
		exit 1
	fi
	local joined
	joined=$(printf '%s\n' "$lines" | grep -v '^  ' | grep -v '^$' | tr '\n' ' ' | sed 's/ $//')
	check "$1: the text" "$3" "$joined"
	[ -z "$4" ] || printf '%s\n' "$lines" | grep -qxF "  $4" || { printf '%s: no line "  %s" in\n%s\n' "$1" "$4" "$lines"; exit 1; }
	check "$1: the status" "status $5" "$(printf '%s' "$2" | tail -n 1)"
}
how="kelpa is run by a ripper (foobar2000, Exact Audio Copy) or at a command prompt; README.txt beside it says how. A WAV dropped on it becomes an MP3 beside it."
press="Press a key to close this window (it closes by itself in 15 seconds)."
# A key pressed two seconds in closes the window; the program's own limit is 15 seconds.
key='sleep 2; printf x; exec sleep 30'
nothing='exec sleep 30'
double_clicked() {  # program; what reached the console from the line on how kelpa is run
	on_console_fed "$key" 12 "$1" | sed -n '/^kelpa is run/,$p'
}
rm -f kelpa.cfg
check_held "double-clicked, no options file" "$(double_clicked "'$kelpa'")" \
	"$how No options file ($cfg): lame gets the default, --alt-preset standard. To choose others, write them on the first line of that file. $press" "" 0
actual=$(on_console_fed "$key" 12 "'$kelpa'" | sed -n '1,2p'; echo .)
check "double-clicked: the usage as it is" "${usage}." "$actual"
options='-V 2 --tc "Ripped by Tom & Jerry, who wrote a comment long enough to pass the width of the console"'
printf '%s\r\n' "$options" >kelpa.cfg
for program in kelpa.exe lame-kelpa.exe; do
	check_held "$program double-clicked, kelpa.cfg's line" "$(double_clicked "$program")" \
		"$how kelpa's options, the first line of $cfg: To change them, edit that line. $press" "$options" 0
done
printf '%s\r\n' '-V 2 --tt "open' >kelpa.cfg
check_held "double-clicked, an options file that would be refused" "$(double_clicked "'$kelpa'")" \
	"$how kelpa would refuse its options file, $cfg, and encode nothing: the line ends inside a double quote (\"), where the file names would not be a command's arguments; end it with a command and its options, nothing left open. $press" "" 0
actual=$(on_console_fed "$nothing" 25 "'$kelpa'" | tail -n 1; echo .)
check "double-clicked, no key: closes by itself" "status 0
." "$actual"

# A drop that kelpa refuses: two WAVs, the second would be the output. The message stays until a key.
printf -- '-V 2\r\n' >kelpa.cfg
printf 'RIFF\044\020\0\0WAVEfmt ' >a.wav
cp a.wav b.wav
a=$(winepath -w "$scratch/a.wav") b=$(winepath -w "$scratch/b.wav")
refusal="kelpa: $b: holds WAV audio; not written over"
check_held "two WAVs dropped" "$(on_console_fed "$key" 12 "'$kelpa'" "$a" "$b")" \
	"$refusal kelpa ended with status 2: the message above says why. Press a key to close this window." "" 2
actual=$(on_console_fed "$nothing" 12 "'$kelpa'" "$a" "$b" | tail -n 1; echo .)
check "two WAVs dropped, no key: still held" "status 124
." "$actual"
actual=$(on_console_fed "$nothing" 12 "'$kelpa'" a.wav | tail -n 1; echo .)
check "a success never waits" "status 0
." "$actual"
actual=$(on_console_fed "$nothing" 12 cmd /c "$(winepath -w "$kelpa")" "$a" "$b"; echo .)
check "a refusal at a command prompt never waits" "$refusal$cr
status 2
." "$actual"
actual=$(on_console_fed "$nothing" 12 cmd /c "$(winepath -w "$kelpa")"; echo .)
check "at a command prompt it never waits" "${usage}status 0
." "$actual"
